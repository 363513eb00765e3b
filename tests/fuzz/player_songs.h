// Hand-built songs at the edges of what a file can ask of the player:
// programs that never end their walk, speeds of 0, the fastest tick rate on
// one-step patterns, goto-row and skip-pattern loops, loop points beyond the
// song, huge step and sequence counts, wave loops at the edges of a sample,
// values beyond their ranges and indexes that point nowhere. The hardening
// tests render each of them, and the player fuzz targets start from them.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "format/model.h"
#include "format/wave.h"
#include "music/commands.h"
#include "synth/engine.h"

namespace qev::fuzz {

struct WorstCase {
  const char* name;
  void (*build)(Song& song);
};

namespace songs_detail {

inline PatternStep step(uint8_t note, uint8_t inst = INSTRUMENT_KEEP, uint16_t command = 0,
                        uint8_t volume = VOLUME_NONE, uint8_t ctrl = 0) {
  return PatternStep{note, inst, ctrl, command, volume};
}

inline Pattern pattern(std::vector<PatternStep> steps) {
  Pattern p;
  p.step_count = static_cast<uint16_t>(steps.size());
  p.steps = std::move(steps);
  return p;
}

// A saw lead with a short envelope and no program.
inline Instrument lead() {
  Instrument i;
  i.synth_flags = CHN_SAW;
  i.attack = 1;
  i.decay = 8;
  i.sustain = 16;
  i.release = 4;
  i.volume = 128;
  i.program.fill(PROG_EMPTY);
  i.base_note = 48;
  i.cutoff = 2047;
  i.pulse_width = 0x400;
  i.slide_speed = 16;
  std::strcpy(i.name.data(), "lead");
  return i;
}

inline void add_instrument(Song& s, const Instrument& i) {
  s.instruments.push_back(i);
  s.instrument_count = static_cast<uint8_t>(s.instruments.size());
}

inline uint16_t add_pattern(Song& s, std::vector<PatternStep> steps) {
  s.patterns.push_back(pattern(std::move(steps)));
  s.pattern_count = static_cast<uint16_t>(s.patterns.size());
  return static_cast<uint16_t>(s.pattern_count - 1);
}

inline void sequence(Song& s, int ch, std::vector<SequenceEntry> entries) {
  s.sequence_length[ch] = static_cast<uint16_t>(entries.size());
  s.sequences[ch] = std::move(entries);
}

// Every channel plays pattern `p` from row 0.
inline void every_channel(Song& s, uint16_t p) {
  for (int ch = 0; ch < s.channel_count && ch < MAX_CHANNELS; ++ch) sequence(s, ch, {{0, p, 0}});
}

inline void base(Song& s, int channels, uint16_t length) {
  s.channel_count = static_cast<uint8_t>(channels);
  s.song_length = length;
  s.speed1 = s.speed2 = 3;
  s.rate = 50;
  s.channel_volume.fill(128);
  std::strcpy(s.title.data(), "edge");
  for (FxSettings& fx : s.fx_settings) fx.crush_gain = 128;
}

// A program instrument: the given steps, the rest empty.
inline Instrument with_program(std::vector<uint16_t> steps, uint8_t period) {
  Instrument i = lead();
  for (size_t k = 0; k < steps.size() && k < PROGRAM_STEPS; ++k) i.program[k] = steps[k];
  i.program_period = period;
  return i;
}

inline void set_wave(Song& s, int index, std::vector<int16_t> samples, uint32_t flags, uint32_t loop_begin,
                     uint32_t loop_end, uint32_t rate = 22050, uint16_t base_note = 0x3000) {
  WaveEntry& w = s.waves[index];
  wave_set_data(w, samples.data(), static_cast<uint32_t>(samples.size()), WAVE_FMT_S16, 1, 1, 1);
  w.flags = flags;
  w.loop_begin = loop_begin;
  w.loop_end = loop_end;
  w.sample_rate = rate;
  w.base_note = base_note;
}

}  // namespace songs_detail

// Instrument programs whose walk never meets a step that ends it: united
// commands all round, loop marks that pass, and jumps in a circle.
inline void song_program_circles(Song& s) {
  using namespace songs_detail;
  base(s, 6, 8);
  std::vector<uint16_t> united(PROGRAM_STEPS, 0x8C40);
  add_instrument(s, with_program(united, 1));
  std::vector<uint16_t> marks;
  for (int k = 0; k < PROGRAM_STEPS / 2; ++k) {
    marks.push_back(0xFD00);
    marks.push_back(0xFE01);  // a loop already done passes on
  }
  add_instrument(s, with_program(marks, 1));
  add_instrument(s, with_program({0x8C40, 0xFF03, 0x8B08, 0xFF00}, 1));
  // A loop of 256 passes around a body of united commands and a restart.
  add_instrument(s, with_program({0xFD00, 0x8A01, 0x8C10, 0xFE00, 0x8F00, 0xFF00}, 0));
  // The dearest steps all round: every step slides the global volume (and
  // sets every channel's level again), or retriggers the note.
  add_instrument(s, with_program(std::vector<uint16_t>(PROGRAM_STEPS, 0x9AF1), 1));
  add_instrument(s, with_program(std::vector<uint16_t>(PROGRAM_STEPS, 0x8E91), 1));
  const uint16_t p = add_pattern(s, {step(48, 0), step(50, 1), step(52, 2), step(53, 3, 0x7D00), step(55, 4),
                                     step(57, 5), step(NOTE_NONE, 2), step(59, INSTRUMENT_KEEP, 0x7D00)});
  every_channel(s, p);
  for (int ch = 0; ch < 6; ++ch) s.sequences[ch][0].note_offset = static_cast<int8_t>(ch * 3);
}

// Row speeds of 0, set by the song and by the speed command.
inline void song_speed_zero(Song& s) {
  using namespace songs_detail;
  base(s, 2, 4);
  s.speed1 = s.speed2 = 0;
  add_instrument(s, lead());
  const uint16_t p = add_pattern(s, {step(48, 0, 0x0F00), step(55, 0), step(60, 0, 0x0F00), step(NOTE_RELEASE)});
  every_channel(s, p);
}

// The fastest tick rate on one-step patterns, with the rate command running
// between its extremes (0 is taken as 1).
inline void song_rate_extremes(Song& s) {
  using namespace songs_detail;
  base(s, 3, 1);
  s.rate = 255;
  s.speed1 = s.speed2 = 1;
  add_instrument(s, lead());
  const uint16_t a = add_pattern(s, {step(48, 0, 0x1FFF)});
  const uint16_t b = add_pattern(s, {step(60, 0, 0x1F00)});
  sequence(s, 0, {{0, a, 0}});
  sequence(s, 1, {{0, b, 0}});
  sequence(s, 2, {{0, a, 12}});
}

// Goto-row loops: a step that jumps to itself, a jump back from the last row,
// and a jump beyond the pattern.
inline void song_goto_row_loops(Song& s) {
  using namespace songs_detail;
  base(s, 3, 64);
  add_instrument(s, lead());
  const uint16_t self = add_pattern(s, {step(48, 0, 0x0D00)});
  const uint16_t back = add_pattern(s, {step(48, 0), step(NOTE_NONE), step(55, 0), step(NOTE_NONE, INSTRUMENT_KEEP, 0x0D00)});
  const uint16_t away = add_pattern(s, {step(60, 0, 0x0DFF), step(62, 0)});
  sequence(s, 0, {{0, self, 0}});
  sequence(s, 1, {{0, back, 0}});
  sequence(s, 2, {{0, away, 0}, {2, away, 0}});
}

// Pattern skips on every row of every channel of a song as long as a song
// can be, so that the position runs far past its end and wraps.
inline void song_skip_every_row(Song& s) {
  using namespace songs_detail;
  base(s, 4, 0xFFFF);
  s.speed1 = s.speed2 = 1;
  s.rate = 255;
  add_instrument(s, lead());
  std::vector<PatternStep> steps(256, step(48, 0, 0x2D00));
  const uint16_t big = add_pattern(s, steps);
  const uint16_t one = add_pattern(s, {step(50, 0, 0x2D00)});
  for (int ch = 0; ch < 4; ++ch) {
    std::vector<SequenceEntry> entries;
    for (uint32_t pos = 0; pos < 0xFFFF; pos += 4093) {
      entries.push_back({static_cast<uint16_t>(pos), ch % 2 == 0 ? big : one, 0});
    }
    sequence(s, ch, entries);
  }
}

// Loop points beyond the song's end, and a song of no rows at all.
inline void song_loop_beyond_end(Song& s) {
  using namespace songs_detail;
  base(s, 2, 3);
  s.loop_point = 0xFFFF;
  add_instrument(s, lead());
  const uint16_t p = add_pattern(s, {step(48, 0), step(52, 0), step(55, 0)});
  sequence(s, 0, {{0, p, 0}, {0xFFFF, p, 0}});
  sequence(s, 1, {{1000, p, 0}});
}

inline void song_no_rows(Song& s) {
  using namespace songs_detail;
  base(s, 2, 0);
  s.loop_point = 7;
  add_instrument(s, lead());
  const uint16_t p = add_pattern(s, {step(48, 0)});
  every_channel(s, p);
}

// The largest step count, and sequences of thousands of entries that all
// start at row 0, scanned again on every loop of a one-row song.
inline void song_huge_counts(Song& s) {
  using namespace songs_detail;
  base(s, 32, 1);
  s.speed1 = s.speed2 = 1;
  s.rate = 255;
  add_instrument(s, lead());
  std::vector<PatternStep> steps(0xFFFF, step(NOTE_NONE));
  steps[0] = step(48, 0);
  steps[0xFFFE] = step(60, 0, 0x0D00);
  const uint16_t big = add_pattern(s, steps);
  const uint16_t small = add_pattern(s, {step(55, 0)});
  for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
    std::vector<SequenceEntry> entries(2048, SequenceEntry{0, small, 0});
    entries.back().pattern = big;
    sequence(s, ch, entries);
  }
}

// Wave entries with loops at the edges of their samples, in every direction
// and read mode, played as wavetable voices and as FM modulators at the
// extremes of pitch and sample rate.
inline void song_wave_edges(Song& s) {
  using namespace songs_detail;
  base(s, 16, 16);
  const std::vector<int16_t> two = {-32768, 32767};
  const std::vector<int16_t> ramp = {-30000, -10000, 0, 10000, 30000, 32767, -32768};
  set_wave(s, 0, {32767}, WAVE_LOOP, 0, 1);
  set_wave(s, 1, two, WAVE_LOOP | WAVE_PINGPONG, 1, 2);
  set_wave(s, 2, two, WAVE_LOOP | WAVE_PINGPONG, 0, 1);
  set_wave(s, 3, ramp, WAVE_LOOP, 7, 7);
  set_wave(s, 4, ramp, WAVE_LOOP, 0, 0);
  set_wave(s, 5, ramp, WAVE_LOOP | WAVE_NO_INTERP, 6, 7, 0xFFFFFFFF, 0);
  set_wave(s, 6, ramp, WAVE_LOOP | WAVE_PINGPONG, 0, 7, 0xFFFFFFFF, 0xFFFF);
  set_wave(s, 7, ramp, 0, 0, 0, 1, 0x5FFF);
  set_wave(s, 8, ramp, WAVE_NO_INTERP, 0, 0, 0xFFFFFFFF, 0);
  int slot = 0;
  for (uint32_t flags : {CHN_WAVE, CHN_WAVE | CHN_WAVE_DIRECT, CHN_WAVE | CHN_FM, CHN_FM | CHN_SAW}) {
    for (int w = 0; w < 9; w += 2) {
      Instrument i = lead();
      i.synth_flags = flags;
      i.wave = static_cast<uint8_t>(w);
      i.fm_wave = static_cast<uint8_t>(8 - w);
      i.fm_flags = (w & 2) != 0 ? FM_WAVE : 0;
      i.fm_modulation = 127;
      i.fm_feedback = static_cast<uint8_t>(slot);
      i.fm_harmonic = static_cast<uint8_t>(slot * 17);
      i.flags = (slot & 1) != 0 ? INST_WAVE_LOCK_NOTE | INST_MULTIOSC : 0;
      add_instrument(s, i);
      ++slot;
    }
  }
  for (int ch = 0; ch < 16; ++ch) {
    const auto a = static_cast<uint8_t>(ch);
    const auto b = static_cast<uint8_t>(ch + 16 < slot ? ch + 16 : ch);
    const uint16_t p = add_pattern(s, {step(0, a, 0x10F7), step(0xEF, b, 0x5FFF), step(NOTE_NONE, INSTRUMENT_KEEP, 0x5800),
                                       step(NOTE_RELEASE), step(95, a, 0x0EC0 + 8)});
    sequence(s, ch, {{0, p, static_cast<int8_t>(ch * 8 - 64)}, {5, p, 127}, {10, p, -128}});
  }
  // A voice running backwards through a ping-pong loop is handed, mid-note,
  // a plain loop, a one-shot and an empty entry.
  s.channel_count = 17;
  Instrument back = lead();
  back.synth_flags = CHN_WAVE;
  back.wave = 1;
  add_instrument(s, back);
  const auto b = static_cast<uint8_t>(s.instrument_count - 1);
  const uint16_t p = add_pattern(s, {step(72, b), step(NOTE_NONE), step(NOTE_NONE, INSTRUMENT_KEEP, 0x3B00),
                                     step(60, b), step(NOTE_NONE), step(NOTE_NONE, INSTRUMENT_KEEP, 0x3B07),
                                     step(84, b), step(NOTE_NONE), step(NOTE_NONE, INSTRUMENT_KEEP, 0x3B7F)});
  sequence(s, 16, {{0, p, 0}});
}

// Volumes, cutoffs, resonances, pulse widths and depths beyond their ranges.
inline void song_values_beyond_range(Song& s) {
  using namespace songs_detail;
  base(s, 4, 8);
  s.channel_volume.fill(255);
  Instrument i = lead();
  i.volume = 255;
  i.flags = INST_SET_CUTOFF | INST_SET_PW | INST_VIBRATO;
  i.synth_flags = CHN_SAW | CHN_PULSE | CHN_FILTER;
  i.cutoff = 0xFFFF;
  i.resonance = 255;
  i.filter_mode = 255;
  i.pulse_width = 0xFFFF;
  i.pwm_depth = 255;
  i.pwm_speed = 255;
  i.pwm_shape = 255;
  i.vib_depth = 255;
  i.vib_speed = 255;
  i.vib_shape = 7;
  i.vib_delay = 255;
  i.sustain = 255;
  i.attack = 0;
  i.decay = 255;
  i.release = 255;
  add_instrument(s, i);
  Instrument relative = i;
  relative.flags |= INST_RELATIVE_VOLUME;
  relative.filter_mode = 2;
  add_instrument(s, relative);
  const uint16_t p = add_pattern(
      s, {step(48, 0, 0x0CFF, 0x80), step(NOTE_NONE, INSTRUMENT_KEEP, 0x1CFF, 0xEF), step(60, 1, 0x1DFF, 0xE0),
          step(NOTE_NONE, INSTRUMENT_KEEP, 0x6FFF, 0x9F), step(NOTE_NONE, INSTRUMENT_KEEP, 0x21FF, 0xCF),
          step(NOTE_NONE, INSTRUMENT_KEEP, 0x08FF, 0xBF), step(NOTE_NONE, INSTRUMENT_KEEP, 0x2AFF, 0xAF),
          step(72, 0, 0x2CFF, 0xDF)});
  every_channel(s, p);
}

// Sources, buses, waves, instruments, patterns and channels that point
// nowhere.
inline void song_indexes_out_of_range(Song& s) {
  using namespace songs_detail;
  base(s, 255, 8);
  set_wave(s, 127, {1000, -1000, 2000}, WAVE_LOOP, 0, 3);
  Instrument i = lead();
  i.synth_flags = CHN_SAW | CHN_SYNC | CHN_RING_MOD | CHN_FX_BUS | CHN_WAVE | CHN_FM;
  i.sync_source = 200;
  i.ring_mod_source = 254;
  i.fx_bus = 255;
  i.wave = 200;
  i.fm_wave = 255;
  i.fm_flags = FM_WAVE;
  i.fm_feedback = 255;
  add_instrument(s, i);
  i.wave = 127;
  i.fm_wave = 127;
  i.sync_source = 31;
  i.ring_mod_source = 0xFF;
  add_instrument(s, i);
  const uint16_t p = add_pattern(
      s, {step(48, 0, 0x7AFE), step(50, 200, 0x7B1F), step(52, 1, 0x1BFF), step(NOTE_RELEASE, 250, 0x3BFF),
          step(55, 1, 0x36FF), step(57, INSTRUMENT_KEEP, 0x7AFF), step(59, 1, 0x7BFF), step(60, 0, 0x1EFF)});
  for (int ch = 0; ch < MAX_CHANNELS; ++ch) {
    sequence(s, ch, {{0, static_cast<uint16_t>(ch % 3 == 2 ? 60000 : p), 0}, {4, 0xFFFF, 0}, {5, p, 0}});
  }
}

// Every effect bus with every effect at its extremes, fed by loud channels.
inline void song_effect_extremes(Song& s) {
  using namespace songs_detail;
  base(s, 8, 8);
  for (int b = 0; b < MAX_FX_BUSES; ++b) {
    FxSettings& fx = s.fx_settings[b];
    fx.flags = 0xF;
    fx.crush_bits = static_cast<uint8_t>(b * 37);
    fx.crush_gain = 255;
    fx.downsample = static_cast<uint8_t>(b == 0 ? 255 : b);
    fx.chorus_rate = static_cast<uint8_t>(b == 1 ? 1 : 255 - b);
    fx.chorus_min_delay = 255;
    fx.chorus_max_delay = static_cast<uint8_t>(b * 30);
    fx.chorus_phase = 255;
    for (int t = 0; t < FX_TAPS; ++t) {
      if (b % 2 == 1) {
        // Near taps, down to none at all, among loud ones.
        fx.taps[t] = {static_cast<int16_t>(t * b), static_cast<int16_t>(t * 40 - 500), static_cast<uint8_t>(t * 9),
                      FXTAP_ENABLED};
      } else {
        fx.taps[t] = {static_cast<int16_t>(t % 2 == 0 ? -1 : 0x7FFF),
                      static_cast<int16_t>(t % 3 == 0 ? 0x7FFF : -0x8000), static_cast<uint8_t>(t * 17), FXTAP_ENABLED};
      }
    }
  }
  Instrument i = lead();
  i.synth_flags = CHN_SAW | CHN_FX_BUS;
  i.volume = 255;
  i.flags = INST_MULTIOSC;
  s.channel_volume.fill(255);
  for (int b = 0; b < MAX_FX_BUSES; ++b) {
    i.fx_bus = static_cast<uint8_t>(b);
    add_instrument(s, i);
  }
  for (int ch = 0; ch < 8; ++ch) {
    const auto n = static_cast<uint8_t>(ch);
    const uint16_t p = add_pattern(s, {step(36, n, 0x10C7, 0x80), step(NOTE_NONE, INSTRUMENT_KEEP, 0x1E00),
                                       step(NOTE_NONE, INSTRUMENT_KEEP, 0x1EFF)});
    sequence(s, ch, {{0, p, 0}});
  }
}

// Pitches at and beyond both ends: transposed notes, fine tunes, slides,
// portamento, vibrato, fixed notes and arpeggios, with a frequency mask.
inline void song_pitch_extremes(Song& s) {
  using namespace songs_detail;
  base(s, 6, 12);
  s.freq_mask_shift = 36;  // taken as 4: the low four bits of every frequency go
  Instrument hi = lead();
  hi.base_note = 255;
  hi.fine_tune = 127;
  hi.flags = INST_MULTIOSC | INST_VIBRATO;
  hi.vib_depth = 255;
  hi.vib_speed = 255;
  add_instrument(s, hi);
  Instrument lo = lead();
  lo.base_note = 0;
  lo.fine_tune = -128;
  lo.flags = INST_FREQ_DIV4 | INST_LOCK_NOTE;
  add_instrument(s, lo);
  const uint16_t p = add_pattern(
      s, {step(0xEF, 0, 0x01FF), step(0, 1, 0x02FF), step(0xF5, 0, 0x05FF), step(0, 1, 0x06FF),
          step(0xEF, 0, 0x03FF, VOLUME_NONE, STEP_SLIDE), step(0, 1, 0x04FF, VOLUME_NONE, STEP_VIBRATO),
          step(0xEF, 0, 0x11FF, VOLUME_NONE, STEP_LEGATO), step(0, 1, 0x12FF), step(0xEF, 0, 0x40FF),
          step(0, 1, 0x10FF), step(0xFD, 0, 0x0E1F), step(0xFE, 1, 0x0E2F)});
  for (int ch = 0; ch < 6; ++ch) sequence(s, ch, {{0, p, static_cast<int8_t>(ch * 50 - 128)}});
}

// Buzz envelopes swept to the ends of their offsets and shapes.
inline void song_buzz_extremes(Song& s) {
  using namespace songs_detail;
  base(s, 4, 8);
  Instrument i = lead();
  i.flags = INST_BUZZ;
  i.buzz_fine = -32768;
  i.buzz_shape = 3;
  add_instrument(s, i);
  i.buzz_fine = 32767;
  i.buzz_shape = 0;
  add_instrument(s, i);
  const uint16_t p = add_pattern(
      s, {step(48, 0, 0x31FF), step(NOTE_NONE, INSTRUMENT_KEEP, 0x32FF), step(95, 1, 0x3AFF), step(0, 0, 0x3A00),
          step(NOTE_NONE, INSTRUMENT_KEEP, 0x39FF), step(NOTE_NONE, INSTRUMENT_KEEP, 0x3FFF), step(NOTE_RELEASE),
          step(60, 1, 0x3F02)});
  every_channel(s, p);
}

// One channel at a time over all 32, in the widest and narrowest turns.
inline void song_multiplex(Song& s) {
  using namespace songs_detail;
  base(s, 32, 4);
  s.flags = SONG_MULTIPLEX;
  s.multiplex_period = 255;
  s.speed1 = s.speed2 = 1;
  s.rate = 255;
  add_instrument(s, lead());
  const uint16_t p = add_pattern(s, {step(48, 0), step(55, 0, 0x1F01), step(60, 0), step(NOTE_NONE, INSTRUMENT_KEEP, 0x1FFF)});
  every_channel(s, p);
}

// Retriggers on every tick, delays beyond the row, cuts and key-offs at any
// tick, program restarts on every row, in a song that ends after one row.
inline void song_retrigger_end(Song& s) {
  using namespace songs_detail;
  base(s, 4, 1);
  s.flags = SONG_NO_LOOP;
  s.speed1 = s.speed2 = 16;
  s.rate = 255;
  add_instrument(s, with_program({0x0000, 0x0004, 0x0007, 0xFF00}, 1));
  const uint16_t a = add_pattern(s, {step(48, 0, 0x0E91, 0x40)});
  const uint16_t b = add_pattern(s, {step(48, 0, 0x0EDF, 0x20)});
  const uint16_t c = add_pattern(s, {step(48, 0, 0x0EC0)});
  const uint16_t d = add_pattern(s, {step(48, 0, 0x7CFF)});
  sequence(s, 0, {{0, a, 0}});
  sequence(s, 1, {{0, b, 0}});
  sequence(s, 2, {{0, c, 0}});
  sequence(s, 3, {{0, d, 0}});
}

// Every command code with the smallest and largest parameters, as pattern
// commands and as united program steps.
inline void song_every_command(Song& s) {
  using namespace songs_detail;
  base(s, 8, 64);
  s.speed1 = s.speed2 = 2;
  std::vector<PatternStep> steps;
  std::vector<uint16_t> program;
  for (uint32_t code = 0; code < 0x80; ++code) {
    for (uint32_t xx : {0x00u, 0x7Fu, 0xFFu}) {
      const auto cmd = static_cast<uint16_t>((code << 8) | xx);
      // Speed and rate stay playable; everything else goes in as it is.
      if (code == 0x0F || code == 0x1F) continue;
      steps.push_back(step(static_cast<uint8_t>(48 + steps.size() % 24), static_cast<uint8_t>(steps.size() % 2), cmd,
                           static_cast<uint8_t>(steps.size() * 7)));
      if (program.size() < PROGRAM_STEPS - 1 && (code * 3 + xx) % 13 == 0) program.push_back(cmd | PROG_UNITE);
    }
  }
  program.push_back(0x0C40);
  Instrument i = with_program(program, 1);
  i.synth_flags = CHN_SAW | CHN_FILTER | CHN_FX_BUS | CHN_WAVE;
  add_instrument(s, i);
  add_instrument(s, lead());
  set_wave(s, 0, {0, 20000, -20000, 10000}, WAVE_LOOP, 1, 4);
  const uint16_t p = add_pattern(s, steps);
  for (int ch = 0; ch < 8; ++ch) sequence(s, ch, {{static_cast<uint16_t>(ch), p, 0}});
}

inline const std::vector<WorstCase>& worst_cases() {
  static const std::vector<WorstCase> cases = {
      {"program-circles", song_program_circles},
      {"speed-zero", song_speed_zero},
      {"rate-extremes", song_rate_extremes},
      {"goto-row-loops", song_goto_row_loops},
      {"skip-every-row", song_skip_every_row},
      {"loop-beyond-end", song_loop_beyond_end},
      {"no-rows", song_no_rows},
      {"huge-counts", song_huge_counts},
      {"wave-edges", song_wave_edges},
      {"values-beyond-range", song_values_beyond_range},
      {"indexes-out-of-range", song_indexes_out_of_range},
      {"effect-extremes", song_effect_extremes},
      {"pitch-extremes", song_pitch_extremes},
      {"buzz-extremes", song_buzz_extremes},
      {"multiplex", song_multiplex},
      {"retrigger-end", song_retrigger_end},
      {"every-command", song_every_command},
  };
  return cases;
}

}  // namespace qev::fuzz
