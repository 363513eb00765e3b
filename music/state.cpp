#include <mutex>

#include "fx/bus.h"
#include "music/internal.h"
#include "music/music.h"
#include "synth/envelope_step.h"
#include "synth/pan.h"
#include "synth/trigger.h"

namespace qev {

using namespace music_detail;

namespace {

constexpr uint32_t kWordShiftMask = 31;

// The song's frequency mask clears the low `shift` bits of every frequency;
// shifts wrap round the word's 32 bits.
uint32_t mask_for_shift(uint8_t shift) { return 0xFFFFFFFFu << (shift & kWordShiftMask); }

bool host_channel_ok(const MusicState& s, int32_t channel) {
  return s.engine != nullptr && channel >= 0 && channel < engine_channels(*s.engine);
}

}  // namespace

void music_init(MusicState& s, SynthEngine& engine) {
  s = MusicState{};
  s.engine = &engine;
  s.master_volume = 128;
  s.global_volume = 128;
  s.frequency_mask = 0xFFFFFFFF;
  for (MusicChannel& c : s.channels) c.volume = 128;
  music_build_lfo_tables(s.lfo, s.random);
}

void music_start(MusicState& s, Song* song, uint16_t start) {
  SynthEngine& e = *s.engine;
  std::lock_guard<std::recursive_mutex> guard(e.lock);
  synth_reset_channels(e);
  // A channel's instrument belongs to the song that was attached; the next
  // song, or none, must not follow it (the old song may be freed by now).
  if (song != s.song) {
    for (MusicChannel& c : s.channels) c.instrument = nullptr;
  }
  s.song = song;
  if (song != nullptr) {
    s.tick = 0;
    s.multiplex_counter = 0;
    s.frequency_mask = mask_for_shift(song->freq_mask_shift);
  }
  s.position = start;
  s.global_volume = 128;
  for (TrackState& t : s.tracks) {
    t.pattern = nullptr;
    t.row = 0;
    t.sequence_index = 0;
    t.note_offset = 0;
    t.arp_note1 = 0;
    t.arp_note2 = 0;
  }
  const int engine_count = engine_channels(e);
  for (int i = 0; i < MAX_CHANNELS; ++i) {
    if (song != nullptr) {
      s.channels[i].volume = song->channel_volume[i];
      if (i < engine_count) {
        // The stored pan is an offset from the centre; the sum wraps in a
        // byte and the setter limits it to full right.
        synth_set_pan(e, i, static_cast<uint8_t>(song->channel_pan[i] + 64));
      }
    } else {
      s.channels[i].volume = 128;
    }
  }
}

void music_load_fx_settings(MusicState& s, const Song& song) {
  std::lock_guard<std::recursive_mutex> guard(s.engine->lock);
  for (int b = 0; b < ENGINE_BUSES; ++b) fx_bus_apply(s.engine->buses[b], song.fx_settings[b]);
  s.frequency_mask = mask_for_shift(song.freq_mask_shift);
}

int32_t music_get_status(MusicState& s, const MusicStatus& out) {
  SynthEngine& e = *s.engine;
  std::lock_guard<std::recursive_mutex> guard(e.lock);
  if (out.position != nullptr) *out.position = s.position;
  if (out.rows != nullptr) {
    for (int i = 0; i < MAX_CHANNELS; ++i) out.rows[i] = s.tracks[i].row;
  }
  if (out.patterns != nullptr) {
    for (int i = 0; i < MAX_CHANNELS; ++i) out.patterns[i] = s.tracks[i].pattern;
  }
  if (out.channels != nullptr) {
    for (int i = 0; i < MAX_CHANNELS; ++i) out.channels[i] = s.channels[i];
  }
  const int n = engine_channels(e);
  if (out.levels != nullptr) {
    for (int i = 0; i < n; ++i) {
      const SynthChannel& ch = e.channels[i];
      // A buzz channel's level is its volume alone: the sweep is its timbre.
      out.levels[i] = (ch.flags & CHN_BUZZ) != 0 ? ch.envelope.volume : synth_env_apply(e, ch.flags, ch.envelope, 128);
    }
  }
  if (out.pitches != nullptr) {
    for (int i = 0; i < n; ++i) out.pitches[i] = s.channels[i].pitch;
  }
  if (out.play_time_ms != nullptr) {
    *out.play_time_ms = e.sample_rate != 0 ? e.sample_counter * 1000u / e.sample_rate : 0;
  }
  return s.song != nullptr ? 1 : 0;
}

int32_t music_play_note(MusicState& s, int32_t channel, const Instrument* instrument, uint16_t pitch, int32_t pan) {
  if (s.engine == nullptr || instrument == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> guard(s.engine->lock);
  if (channel != -1 && !host_channel_ok(s, channel)) return -1;
  return music_trigger_note(s, channel, instrument, pitch, pan);
}

void music_release_note(MusicState& s, int32_t channel) {
  if (s.engine == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(s.engine->lock);
  if (!host_channel_ok(s, channel)) return;
  synth_trigger(*s.engine, channel, 0);
}

void music_set_channel_volume(MusicState& s, int32_t channel, int32_t volume) {
  if (!host_channel_ok(s, channel)) return;
  if (volume < 0) volume = 0;
  if (volume > 128) volume = 128;
  MusicChannel& c = s.channels[channel];
  TrackState& t = s.tracks[channel];
  c.volume = static_cast<uint8_t>(volume);
  music_update_volume(s, t.note_volume, c, s.engine->channels[channel].envelope.volume, t.note_volume);
}

}  // namespace qev
