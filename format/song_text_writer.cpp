// Writes a song as text. Fields that hold the value a reader assumes when
// they are left out are not written, so a text shows what makes its song
// different; everything else of the model is written, so that reading the
// text back gives the same song.
#include <cstdio>
#include <cstring>
#include <string>

#include "format/instrument.h"
#include "format/song_text.h"
#include "format/song_text_names.h"

namespace qev {
namespace {

// Collects the whole text; every writer below appends to its one string, and write_song moves it
// out at the end.
struct TextOut {
  std::string s;
};

void put(TextOut& o, const std::string& text) { o.s += text; }

// Formats a single integer into a 64-byte buffer and appends it; narrower fields are widened to
// long long, so each format passed here uses the ll length modifier.
void putf(TextOut& o, const char* format, long long a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, a);
  o.s += buf;
}

// A quoted name: printable ASCII as it is, every other byte escaped, so the
// text stays plain ASCII whatever a file stored.
std::string quoted(const char* text, size_t capacity) {
  std::string out = "\"";
  // Stops at the first zero byte or after capacity bytes. Callers pass the buffer size minus one,
  // so the last byte of a name buffer is never read. For example, a stored byte 0xE9 becomes \xE9
  // and a quote becomes \".
  for (size_t i = 0; i < capacity && text[i] != 0; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Omits a value that equals the reader's assumed value: a rate of 0 writes nothing, and a rate of
// 22050 writes "  rate 22050".
void field(TextOut& o, const char* key, long long value, long long fallback) {
  if (value == fallback) return;
  put(o, std::string("  ") + key + " ");
  putf(o, "%lld\n", value);
}

void write_header(TextOut& o, const Song& song, bool compact) {
  // The version word tells a reader which form follows: 2 for compact and 1 for full.
  put(o, compact ? "qev-song-text 2\n\n" : "qev-song-text 1\n\n");
  put(o, "title " + quoted(song.title.data(), TITLE_SIZE - 1) + "\n");
  putf(o, "channels %lld\n", song.channel_count);
  // Equal speeds collapse to one number: 6 and 6 give "speed 6", while 6 and 3 give "speed 6 3".
  if (song.speed1 == song.speed2) {
    putf(o, "speed %lld\n", song.speed1);
  } else {
    putf(o, "speed %lld", song.speed1);
    putf(o, " %lld\n", song.speed2);
  }
  putf(o, "rate %lld\n", song.rate);
  putf(o, "length %lld\n", song.song_length);
  putf(o, "loop %lld\n", song.loop_point);
  if (song.flags != 0) put(o, "flags " + text_flag_words(TEXT_SONG_FLAGS, song.flags) + "\n");
  // 3 and 0 are the values left out here, so only other values appear.
  if (song.multiplex_period != 3) putf(o, "multiplex-period %lld\n", song.multiplex_period);
  if (song.freq_mask_shift != 0) putf(o, "freq-mask-shift %lld\n", song.freq_mask_shift);
  const uint8_t spare[5] = {song.spare_pair_1[0], song.spare_pair_1[1], song.spare_pair_2[0], song.spare_pair_2[1],
                            song.spare_byte};
  bool any = false;
  // The five spare bytes are written as a whole, in hex, as soon as any one of them is nonzero,
  // for example "spare 00 01 00 00 00".
  for (uint8_t b : spare) any = any || b != 0;
  if (any) {
    put(o, "spare");
    for (uint8_t b : spare) putf(o, " %02llX", b);
    put(o, "\n");
  }
  bool first = true;
  // Only channels that differ from volume 128 and pan 0 get a line. The bound is also checked
  // against MAX_CHANNELS, so an oversized channel_count cannot index past the arrays.
  for (int c = 0; c < song.channel_count && c < MAX_CHANNELS; ++c) {
    if (song.channel_volume[c] == 128 && song.channel_pan[c] == 0) continue;
    // A blank line separates the channel block from the header, but only once, before its first
    // line.
    if (first) put(o, "\n");
    first = false;
    putf(o, "channel %lld", c);
    if (song.channel_volume[c] != 128) putf(o, " volume %lld", song.channel_volume[c]);
    if (song.channel_pan[c] != 0) putf(o, " pan %lld", song.channel_pan[c]);
    put(o, "\n");
  }
}

bool bus_is_blank(const FxSettings& fx) {
  // A bus counts as blank only when every field and every tap is zero; blank buses are not written
  // at all.
  if (fx.name[0] != 0 || fx.flags != 0 || fx.crush_bits != 0 || fx.chorus_rate != 0 || fx.chorus_min_delay != 0 ||
      fx.chorus_max_delay != 0 || fx.chorus_phase != 0 || fx.downsample != 0 || fx.crush_gain != 0) {
    return false;
  }
  for (const FxTap& t : fx.taps) {
    if (t.delay_ms != 0 || t.gain != 0 || t.pan != 0 || t.tap_flags != 0) return false;
  }
  return true;
}

void write_bus(TextOut& o, int index, const FxSettings& fx) {
  putf(o, "\nbus %lld", index);
  if (fx.name[0] != 0) {
    put(o, " ");
    put(o, quoted(fx.name.data(), NAME_SIZE - 1));
  }
  put(o, "\n");
  // Table fields are compared with a default-constructed FxSettings, and only the ones that differ
  // are written.
  const FxSettings blank;
  for (int f = 0; f < TEXT_BUS_FIELD_COUNT; ++f) {
    const TextField<FxSettings>& t = TEXT_BUS_FIELDS[f];
    const int32_t v = t.get(fx);
    if (v != t.get(blank)) put(o, std::string("  ") + t.name + " " + text_field_words(t.kind, t.flags, v) + "\n");
  }
  for (int j = 0; j < FX_TAPS; ++j) {
    const FxTap& t = fx.taps[j];
    // An all-zero tap is skipped. Any other tap writes delay, gain and pan every time, so its line
    // is complete on its own.
    if (t.delay_ms == 0 && t.gain == 0 && t.pan == 0 && t.tap_flags == 0) continue;
    putf(o, "  tap %lld", j);
    putf(o, " delay %lld", t.delay_ms);
    putf(o, " gain %lld", t.gain);
    putf(o, " pan %lld", t.pan);
    // The flag value that is exactly FXTAP_ENABLED is shortened to "on"; any other nonzero value
    // is written in hex.
    if (t.tap_flags == FXTAP_ENABLED) {
      put(o, " on");
    } else if (t.tap_flags != 0) {
      putf(o, " flags 0x%llX", t.tap_flags);
    }
    put(o, "\n");
  }
  put(o, "end\n");
}

// A wave as its name where the name says which wave it is, else its number.
struct WaveNames {
  // Points at count wave names that write_song owns for the whole write.
  const WaveName* names = nullptr;
  int count = 0;
};

std::string wave_ref(const WaveNames& waves, uint8_t index) {
  // A name is used only when the index has a name and no other wave shares it. If two waves are
  // both named "kick", index 3 is written as "3".
  if (index < waves.count && waves.names[index][0] != 0) {
    const std::string name(waves.names[index].data());
    int same = 0;
    for (int i = 0; i < waves.count; ++i) same += name == waves.names[i].data() ? 1 : 0;
    if (same == 1) return quoted(name.c_str(), name.size());
  }
  return std::to_string(index);
}

void write_instrument(TextOut& o, int index, const Instrument& inst, const WaveNames& waves, bool by_name) {
  // Fields are compared with inst_defaults, the values a reader assumes, rather than with zero.
  Instrument d;
  inst_defaults(d);
  // In the compact form a uniquely named instrument is identified by its name alone, so the index
  // is left out.
  if (by_name) {
    put(o, "\ninstrument");
  } else {
    putf(o, "\ninstrument %lld", index);
  }
  if (inst.name[0] != 0) {
    put(o, " ");
    put(o, quoted(inst.name.data(), NAME_SIZE - 1));
  }
  put(o, "\n");
  for (int f = 0; f < TEXT_INSTRUMENT_FIELD_COUNT; ++f) {
    const TextField<Instrument>& t = TEXT_INSTRUMENT_FIELDS[f];
    const int32_t v = t.get(inst);
    if (v == t.get(d)) continue;
    // Wave-kind fields go through wave_ref, so they can print as a wave's name; every other field
    // kind goes through text_field_words.
    const std::string words = t.kind == TextFieldKind::Wave ? wave_ref(waves, static_cast<uint8_t>(v))
                                                            : text_field_words(t.kind, t.flags, v);
    put(o, std::string("  ") + t.name + " " + words + "\n");
  }
  bool has_program = false;
  // The program block is written only if some step is not PROG_EMPTY.
  for (uint16_t w : inst.program) has_program = has_program || w != PROG_EMPTY;
  if (has_program) {
    put(o, "  program\n");
    for (int k = 0; k < PROGRAM_STEPS; ++k) {
      if (inst.program[k] == PROG_EMPTY) continue;
      // Each step carries its own index, so gaps survive: steps 0 and 5 give two lines numbered 0
      // and 5.
      putf(o, "    %2lld ", k);
      put(o, text_program_step_words(inst.program[k]) + "\n");
    }
    put(o, "  end\n");
  }
  put(o, "end\n");
}

// In the compact form patterns are named p0, p1, ... and a run of
// placements of one pattern, each starting where the one before ends, is
// one line with its count.
void write_sequence(TextOut& o, int channel, const std::vector<SequenceEntry>& seq, uint16_t length, const Song& song,
                    bool compact) {
  putf(o, "\nsequence %lld\n", channel);
  uint32_t k = 0;
  while (k < length) {
    // A position within length but past the stored entries is written as a default SequenceEntry.
    const SequenceEntry e = k < seq.size() ? seq[k] : SequenceEntry{};
    uint32_t run = 1;
    // Runs are merged only in the compact form and only for a pattern that is stored; a rows value
    // of zero turns merging off.
    const uint32_t rows = compact && e.pattern < song.patterns.size() ? song.patterns[e.pattern].step_count : 0;
    while (rows != 0 && k + run < length && k + run < seq.size()) {
      const SequenceEntry& next = seq[k + run];
      // A run continues only while the pattern and transpose match and each position is exactly
      // run × rows past the first. With a 64-row pattern placed at 0, 64 and 128, the output is
      // one line, "0 pattern p2 x3".
      if (next.pattern != e.pattern || next.note_offset != e.note_offset ||
          next.position != e.position + run * rows) {
        break;
      }
      ++run;
    }
    putf(o, "  %5lld", e.position);
    // The p-name is used only for indices below pattern_count; other indices stay plain numbers.
    putf(o, compact && e.pattern < song.pattern_count ? " pattern p%lld" : " pattern %lld", e.pattern);
    if (e.note_offset != 0) putf(o, " transpose %lld", e.note_offset);
    if (run > 1) putf(o, " x%lld", run);
    put(o, "\n");
    k += run;
  }
  put(o, "end\n");
}

std::string row_words(const PatternStep& st) {
  std::string cols[5];
  // A note column reads "---" for no note, "OFF" for a release, and otherwise the note's name.
  cols[0] = st.note == NOTE_NONE ? "---" : st.note == NOTE_RELEASE ? "OFF" : text_note_name(st.note);
  char hex[8];
  if (st.instrument == INSTRUMENT_KEEP) {
    cols[1] = "..";
  } else {
    std::snprintf(hex, sizeof hex, "%02X", st.instrument);
    cols[1] = hex;
  }
  if (st.volume == VOLUME_NONE) {
    cols[2] = "..";
  } else {
    std::snprintf(hex, sizeof hex, "%02X", st.volume);
    cols[2] = hex;
  }
  cols[3] = "...";
  if (st.ctrl & STEP_LEGATO) cols[3][0] = 'L';
  if (st.ctrl & STEP_SLIDE) cols[3][1] = 'S';
  if (st.ctrl & STEP_VIBRATO) cols[3][2] = 'V';
  cols[4] = st.command == 0 ? "" : text_command_words(st.command);
  // Empty columns at the end of a row are left out.
  int last = 4;
  // Trimming happens only when there is no command, and it stops at the first filled column from
  // the right. A row that has only volume 40 becomes "---  .. 40".
  if (cols[4].empty()) {
    last = 3;
    if (cols[3] == "...") last = 2;
    if (last == 2 && cols[2] == "..") last = 1;
    if (last == 1 && cols[1] == "..") last = 0;
  }
  std::string out;
  for (int i = 0; i <= last; ++i) {
    if (i != 0) out += ' ';
    out += cols[i];
    // A note column shorter than four characters gets one extra space when more columns follow,
    // which keeps the rows aligned.
    if (i == 0 && cols[0].size() < 4 && last > 0) out += ' ';
  }
  return out;
}

void write_pattern(TextOut& o, int index, const Pattern& pat, bool compact) {
  // rows is always written, even when fewer steps are stored.
  putf(o, compact ? "\npattern p%lld" : "\npattern %lld", index);
  putf(o, " rows %lld", pat.step_count);
  if (pat.aux != 0) putf(o, " aux %lld", pat.aux);
  put(o, "\n");
  // At most step_count steps are written, and never more than are stored.
  const uint32_t n = pat.step_count < pat.steps.size() ? pat.step_count : static_cast<uint32_t>(pat.steps.size());
  for (uint32_t j = 0; j < n; ++j) {
    const PatternStep& st = pat.steps[j];
    // A row is skipped only when every column is empty; only the low three ctrl bits are tested.
    // Because rows can be skipped, each written row carries its own number.
    if (st.note == NOTE_NONE && st.instrument == INSTRUMENT_KEEP && st.volume == VOLUME_NONE && (st.ctrl & 7) == 0 &&
        st.command == 0) {
      continue;
    }
    putf(o, "  %4lld  ", j);
    put(o, row_words(st) + "\n");
  }
  put(o, "end\n");
}

bool wave_is_blank(const WaveEntry& e) {
  return e.flags == 0 && e.sample_rate == 0 && e.loop_begin == 0 && e.loop_end == 0 && e.base_note == 0 &&
         e.length == 0 && e.data.empty();
}

void write_wave(TextOut& o, int index, const WaveEntry& e, const WaveName* name) {
  putf(o, "\nwave %lld", index);
  if (name != nullptr && (*name)[0] != 0) {
    put(o, " ");
    put(o, quoted(name->data(), NAME_SIZE - 1));
  }
  put(o, "\n");
  // The packing bits say how a file stored the samples; a container writer
  // chooses them afresh, except for an entry without samples.
  uint32_t flags = e.flags;
  if (!e.data.empty()) flags &= ~(WAVE_PACK_DELTA | WAVE_PACK_GRAY);
  if (flags != 0) put(o, "  flags " + text_flag_words(TEXT_WAVE_FLAGS, flags) + "\n");
  field(o, "rate", e.sample_rate, 0);
  const auto n = static_cast<uint32_t>(e.data.size());
  // The loop is clamped to the stored samples. With 100 samples, a loop of 120..150 is written as
  // "loop 100 100".
  const uint32_t loop_end = e.loop_end < n ? e.loop_end : n;
  const uint32_t loop_begin = e.loop_begin < loop_end ? e.loop_begin : loop_end;
  if (loop_begin != 0 || loop_end != 0) {
    putf(o, "  loop %lld", loop_begin);
    putf(o, " %lld\n", loop_end);
  }
  // The high bits hold the note and the low 8 bits a fine offset, written as "+n" only when
  // nonzero.
  if (e.base_note != 0) {
    put(o, "  base-note " + text_note_name(e.base_note >> 8));
    if ((e.base_note & 0xFF) != 0) putf(o, " +%lld", e.base_note & 0xFF);
    put(o, "\n");
  }
  if (n != 0) {
    put(o, "  samples\n");
    for (uint32_t i = 0; i < n; ++i) {
      // Samples are written sixteen per line, and the last line is closed even when it is short.
      if (i % 16 == 0) put(o, "   ");
      putf(o, " %lld", e.data[i]);
      if (i % 16 == 15 || i + 1 == n) put(o, "\n");
    }
    put(o, "  end\n");
  }
  put(o, "end\n");
}


// Whether every reference of the song points at something, as the compact
// form requires.
bool references_hold(const Song& song, int wave_count) {
  const int channels = song.channel_count < MAX_CHANNELS ? song.channel_count : MAX_CHANNELS;
  for (int c = 0; c < channels; ++c) {
    // An entry past the stored vector counts as pattern 0, so with pattern_count 0 any nonzero
    // sequence length fails.
    for (uint32_t k = 0; k < song.sequence_length[c]; ++k) {
      const uint16_t p = k < song.sequences[c].size() ? song.sequences[c][k].pattern : 0;
      if (p >= song.pattern_count) return false;
    }
  }
  for (uint32_t p = 0; p < song.pattern_count && p < song.patterns.size(); ++p) {
    for (const PatternStep& st : song.patterns[p].steps) {
      if (st.instrument != INSTRUMENT_KEEP && st.instrument >= song.instrument_count) return false;
    }
  }
  for (uint32_t i = 0; i < song.instrument_count && i < song.instruments.size(); ++i) {
    const Instrument& inst = song.instruments[i];
    // A wave is checked only when the instrument's flag bit marks it as used. Indices at or above
    // MAX_WAVES are not reported as missing.
    if ((inst.synth_flags & 0x1000) != 0 && inst.wave < MAX_WAVES && inst.wave >= wave_count) return false;
    if ((inst.fm_flags & FM_WAVE) != 0 && inst.fm_wave < MAX_WAVES && inst.fm_wave >= wave_count) return false;
  }
  return true;
}

std::string write_song(const Song& song, bool compact) {
  TextOut o;

  // Every entry a container would store: up to the last one that holds
  // anything, and at least one per wave name.
  int count = 0;
  // Trailing blank waves are not written: with waves 0–2 filled and 3 onwards blank, count is 3.
  for (int i = 0; i < MAX_WAVES; ++i) {
    if (!wave_is_blank(song.waves[i])) count = i + 1;
  }
  // The name count is clamped to the range 0 through the number of stored names.
  const int names = song.wave_name_count < 0 ? 0
                    : static_cast<size_t>(song.wave_name_count) < song.wave_names.size()
                        ? song.wave_name_count
                        : static_cast<int>(song.wave_names.size());
  // Eight names with three filled waves raise count to 8, capped at MAX_WAVES.
  if (names > count) count = names < MAX_WAVES ? names : MAX_WAVES;
  // The text names exactly the waves it writes, so a name refers to one of
  // them.
  std::vector<WaveName> written(static_cast<size_t>(count), WaveName{});
  // Names past the stored ones stay empty, so wave_ref never reads outside written.
  for (int i = 0; i < count && i < names; ++i) written[i] = song.wave_names[i];
  const WaveNames wave_names{written.data(), count};
  write_header(o, song, compact);
  // References that point nowhere, which stored songs may hold, are errors in
  // a compact text unless it says that it keeps them.
  if (compact && !references_hold(song, count)) put(o, "keep-missing-references\n");
  for (int b = 0; b < MAX_FX_BUSES; ++b) {
    if (!bus_is_blank(song.fx_settings[b])) write_bus(o, b, song.fx_settings[b]);
  }

  // Instruments counted but not stored are written as defaults, and they then produce only their
  // header line and end.
  Instrument fallback;
  inst_defaults(fallback);
  for (uint32_t i = 0; i < song.instrument_count; ++i) {
    const Instrument& inst = i < song.instruments.size() ? song.instruments[i] : fallback;
    bool by_name = compact && inst.name[0] != 0;
    // Name matching is checked only among stored instruments, up to NAME_SIZE bytes.
    for (uint32_t j = 0; by_name && j < song.instrument_count && j < song.instruments.size(); ++j) {
      if (j != i && std::strncmp(song.instruments[j].name.data(), inst.name.data(), NAME_SIZE) == 0) by_name = false;
    }
    write_instrument(o, static_cast<int>(i), inst, wave_names, by_name);
  }
  const int channels = song.channel_count < MAX_CHANNELS ? song.channel_count : MAX_CHANNELS;
  for (int c = 0; c < channels; ++c) {
    if (song.sequence_length[c] != 0) write_sequence(o, c, song.sequences[c], song.sequence_length[c], song, compact);
  }
  // Missing patterns are written as a default Pattern, so the written pattern count still equals
  // pattern_count.
  const Pattern no_pattern;
  for (uint32_t p = 0; p < song.pattern_count; ++p) {
    write_pattern(o, static_cast<int>(p), p < song.patterns.size() ? song.patterns[p] : no_pattern, compact);
  }
  // Only waves below names get a name; the rest get none.
  for (int i = 0; i < count; ++i) write_wave(o, i, song.waves[i], i < names ? &song.wave_names[i] : nullptr);
  return std::move(o.s);
}

}  // namespace

// Full form: every index stays numeric, and no reference check is done.
std::string song_text_write(const Song& song) { return write_song(song, false); }

// Compact form: uses p-names, names instruments by name, merges runs, and checks references.
std::string song_text_write_compact(const Song& song) { return write_song(song, true); }

}  // namespace qev
