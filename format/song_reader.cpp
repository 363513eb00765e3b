#include <cstring>

#include "format/format_internal.h"
#include "format/fx_settings.h"
#include "format/instrument.h"
#include "format/load_report.h"
#include "format/song.h"
#include "format/wave.h"

namespace qev {
namespace {

// Steps stored before the packed layout.
void read_plain_steps(uint32_t v, ByteStream* s, Pattern& pat) {
  for (PatternStep& st : pat.steps) {
    st.volume = VOLUME_NONE;
    st.command = 0;
    stream_get(s, st.note);
    stream_get(s, st.instrument);
    stream_get(s, st.ctrl);
    if (v >= 2) {
      stream_skip(s, 1);
      stream_get(s, st.command);
    }
  }
}

// Packed steps: a block of 4-bit presence masks, two per byte, then each
// step's present fields. From version 14 on, the control byte's upper bits
// extend the mask, which is how a volume byte is announced.
void read_packed_steps(uint32_t v, ByteStream* s, Pattern& pat) {
  const uint32_t n = pat.step_count;
  std::vector<uint8_t> masks((n + 1) / 2, 0);
  stream_get_bytes(s, masks.data(), static_cast<uint32_t>(masks.size()));
  for (uint32_t j = 0; j < n; ++j) {
    PatternStep& st = pat.steps[j];
    const uint8_t pair = masks[j / 2];
    // An even step takes the high nibble unless it is the lone last step.
    uint32_t mask = (j % 2 == 0 && j != n - 1) ? pair >> 4 : pair & 0xF;
    if (mask & 0x1) {
      stream_get(s, st.note);
    } else {
      st.note = NOTE_NONE;
    }
    if (mask & 0x2) {
      stream_get(s, st.instrument);
    } else {
      st.instrument = INSTRUMENT_KEEP;
    }
    st.ctrl = 0;
    if (mask & 0x4) {
      uint8_t control = 0;
      stream_get(s, control);
      st.ctrl = control & 0x7;
      if (v >= 14) mask |= control & 0xF8;
    }
    if (mask & 0x8) {
      stream_get(s, st.command);
    } else {
      st.command = 0;
    }
    if (mask & 0x80) {
      stream_get(s, st.volume);
    } else {
      st.volume = VOLUME_NONE;
    }
  }
}

// Effect buses of version 9 and older: reverb (and crusher) with eight
// centred taps stored as 32-bit gain and delay pairs.
void read_legacy_bus(ByteStream* s, FxSettings& fx, uint32_t song_flags) {
  fx = FxSettings{};
  fx.flags = (song_flags & SONG_LEGACY_CRUSH) ? 3 : 1;
  fx.crush_gain = 128;
  for (int j = 0; j < 8; ++j) {
    uint32_t gain = 0, delay = 0;
    stream_get(s, gain);
    stream_get(s, delay);
    FxTap& t = fx.taps[j];
    t.gain = static_cast<int16_t>(static_cast<uint16_t>(gain));
    t.delay_ms = static_cast<int16_t>(static_cast<uint16_t>(delay));
    t.pan = 64;
    t.tap_flags = FXTAP_ENABLED;
  }
}

}  // namespace

uint8_t song_read_header(uint32_t v, ByteStream* s, Song& song, uint16_t* dropped_length) {
  // Channels past the 32 the model holds are read and dropped.
  uint8_t channels = v <= 3 ? 3 : (v <= 5 ? 4 : 0);
  if (v >= 6) stream_get(s, channels);
  const int kept_channels = channels < MAX_CHANNELS ? channels : MAX_CHANNELS;
  song.channel_count = static_cast<uint8_t>(kept_channels);
  stream_get_bytes(s, song.spare_pair_1.data(), 2);
  if (v >= 17) stream_get_bytes(s, song.spare_pair_2.data(), 2);
  stream_get(s, song.instrument_count);
  stream_get(s, song.pattern_count);
  for (int c = 0; c < channels; ++c) {
    stream_get(s, c < MAX_CHANNELS ? song.sequence_length[c] : dropped_length[c - MAX_CHANNELS]);
  }
  stream_get(s, song.song_length);
  stream_get(s, song.loop_point);
  if (v >= 12) stream_get(s, song.spare_byte);
  stream_get(s, song.speed1);
  stream_get(s, song.speed2);
  stream_get(s, song.rate);
  if (song.rate == 0) song.rate = 1;  // the engine divides by it
  if (v >= 3) stream_get(s, song.flags);
  song.multiplex_period = 3;
  if (v >= 9) stream_get(s, song.multiplex_period);
  if (v >= 16) stream_get(s, song.freq_mask_shift);
  uint8_t title_len = 17;
  if (v >= 11) stream_get(s, title_len);
  if (v >= 5) {
    song.title.fill(0);
    stream_get_bytes(s, song.title.data(), title_len < TITLE_SIZE ? title_len : TITLE_SIZE);
    song.title[TITLE_SIZE - 1] = 0;
  }
  return channels;
}

namespace {

bool read_song(uint32_t v, ByteStream* s, Song& song, WaveEntry* waves, LoadBudget& budget,
               bool& waves_touched, LoadTracker& t) {
  // Header. Channels past the 32 the model holds are read and dropped.
  uint16_t dropped_length[256 - MAX_CHANNELS] = {};
  const uint8_t channels = song_read_header(v, s, song, dropped_length);
  uint8_t buses = (song.flags & SONG_LEGACY_FX) ? 1 : 0;
  if (v >= 10) stream_get(s, buses);

  // Effect buses; those past the eight the engine has are read and dropped.
  for (int b = 0; b < buses; ++b) {
    load_tracker_enter(t, LoadPlace::FxBus, static_cast<uint32_t>(b));
    FxSettings dropped;
    FxSettings& fx = b < MAX_FX_BUSES ? song.fx_settings[b] : dropped;
    if (v >= 10) {
      fx = FxSettings{};
      fx_settings_read_body(s, fx, v);
    } else {
      read_legacy_bus(s, fx, song.flags);
    }
  }

  // Channel defaults.
  song.channel_volume.fill(128);
  song.channel_pan.fill(0);
  if (v >= 13) {
    load_tracker_enter(t, LoadPlace::ChannelSettings, 0);
    for (int c = 0; c < channels; ++c) {
      uint8_t b = 128;
      stream_get(s, b);
      if (c < MAX_CHANNELS) song.channel_volume[c] = b;
    }
    for (int c = 0; c < channels; ++c) {
      int8_t b = 0;
      stream_get(s, b);
      if (c < MAX_CHANNELS) song.channel_pan[c] = b;
    }
  }

  // Instruments, without a wave table: their wave indexes refer to the
  // song's own wave entries.
  if (!load_budget_take(budget, song.instrument_count, sizeof(Instrument))) return false;
  song.instruments.resize(song.instrument_count);
  for (uint32_t i = 0; i < song.instruments.size(); ++i) {
    load_tracker_enter(t, LoadPlace::Instrument, i);
    inst_read_body_budget(v, s, song.instruments[i], nullptr, budget);
  }

  // Sequences.
  const uint64_t entry_size = v <= 7 ? 6 : 5;
  for (int c = 0; c < channels; ++c) {
    load_tracker_enter(t, LoadPlace::Sequence, static_cast<uint32_t>(c));
    if (c >= MAX_CHANNELS) {
      stream_skip(s, dropped_length[c - MAX_CHANNELS] * entry_size);
      continue;
    }
    const uint16_t len = song.sequence_length[c];
    if (len == 0) continue;
    if (!load_budget_take(budget, len, sizeof(SequenceEntry))) return false;
    auto& seq = song.sequences[c];
    seq.resize(len);
    for (SequenceEntry& e : seq) {
      stream_get(s, e.position);
      stream_get(s, e.pattern);
      // Once the input has ended, the remaining entries stay zero.
      if (!stream_get(s, e.note_offset)) break;
      if (v <= 7) stream_skip(s, 1);
    }
  }

  // Patterns.
  if (!load_budget_take(budget, song.pattern_count, sizeof(Pattern))) return false;
  song.patterns.resize(song.pattern_count);
  for (uint32_t p = 0; p < song.patterns.size(); ++p) {
    Pattern& pat = song.patterns[p];
    load_tracker_enter(t, LoadPlace::Pattern, p);
    // Once the input has ended, the remaining patterns stay empty.
    if (!stream_get(s, pat.step_count) && pat.step_count == 0) break;
    if (!load_budget_take(budget, pat.step_count, sizeof(PatternStep))) return false;
    pat.steps.resize(pat.step_count);
    if (v >= 24) stream_get(s, pat.aux);
    if (v >= 8) {
      read_packed_steps(v, s, pat);
    } else {
      read_plain_steps(v, s, pat);
    }
  }

  // Wave entries and their names.
  waves_touched = true;
  for (int i = 0; i < MAX_WAVES; ++i) wave_set_data(waves[i], nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
  if (v <= 11) {
    song.wave_name_count = 0;
    return true;
  }
  load_tracker_enter(t, LoadPlace::Wave, 0);
  uint8_t count = 0;
  stream_get(s, count);
  for (int i = 0; i < count; ++i) {
    load_tracker_enter(t, LoadPlace::Wave, static_cast<uint32_t>(i));
    if (i >= MAX_WAVES) {
      wave_skip_entry(v, s);
    } else if (!wave_read_entry_budget(v, waves[i], s, budget)) {
      return false;
    }
  }
  const int kept = count < MAX_WAVES ? count : MAX_WAVES;
  if (!load_budget_take(budget, kept, sizeof(WaveName))) return false;
  song.wave_names.assign(kept, WaveName{});
  if (v >= 26) {
    load_tracker_enter(t, LoadPlace::WaveNames, 0);
    for (int i = 0; i < count; ++i) {
      uint8_t len = 0;
      stream_get(s, len);
      uint32_t take = 0;
      if (i < MAX_WAVES) {
        take = len < NAME_SIZE - 1 ? len : NAME_SIZE - 1;
        stream_get_bytes(s, song.wave_names[i].data(), take);
      }
      stream_skip(s, len - take);
    }
  }
  song.wave_name_count = kept;
  return true;
}

}  // namespace

int song_read(ByteStream* stream, Song& song, WaveEntry* waves, LoadReport* report) {
  char magic[8] = {};
  stream_get_bytes(stream, magic, 8);
  if (std::memcmp(magic, "qev!song", 8) != 0) return 0;
  uint8_t version = 0xFF;  // a file without its version byte is not read
  stream_get(stream, version);
  if (version > SONG_VERSION) return 0;
  if (waves == nullptr) waves = song.waves.data();
  LoadBudget budget;
  bool waves_touched = false;
  LoadTracker tracker;
  load_tracker_begin(tracker, stream, report, LoadPlace::Header);
  if (read_song(version, stream, song, waves, budget, waves_touched, tracker)) {
    load_tracker_finish(tracker);
    return 1;
  }
  // Beyond the load limit: release everything this load allocated.
  if (waves_touched) {
    for (int i = 0; i < MAX_WAVES; ++i) wave_set_data(waves[i], nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
  }
  song_free_contents(song);
  song = Song{};
  return 0;
}

int song_load_path(const char* path, Song& song, WaveEntry* waves, LoadReport* report) {
  ByteStream* s = stream_open_path(path);
  if (s == nullptr) return 0;
  int r = song_read(s, song, waves, report);
  stream_close(s);
  return r;
}

int song_load_file(std::FILE* file, Song& song, WaveEntry* waves, LoadReport* report) {
  ByteStream* s = stream_open_file(file, 0);
  if (s == nullptr) return 0;
  int r = song_read(s, song, waves, report);
  stream_close(s);
  return r;
}

void song_free_contents(Song& song) {
  std::vector<Instrument>().swap(song.instruments);
  song.instrument_count = 0;
  for (int c = 0; c < MAX_CHANNELS; ++c) {
    std::vector<SequenceEntry>().swap(song.sequences[c]);
    song.sequence_length[c] = 0;
  }
  std::vector<Pattern>().swap(song.patterns);
  song.pattern_count = 0;
  std::vector<WaveName>().swap(song.wave_names);
  song.wave_name_count = 0;
}

}  // namespace qev
