// A song-aware mutation for the player fuzz targets. Byte-level mutations of
// a song container mostly break its layout, so the reader sees a truncated
// song and the player hears little of it. This one reads the input as a
// song, changes a few of its records the way an editor or a damaged file
// could (commands, program steps, instrument and effect fields, sequences,
// loops, speeds, counts), and writes it back; the rest of the time, and for
// inputs that are no song, libFuzzer's own mutations run.
//
// `tail` bytes at the end of the input are settings rather than song (the
// restart target's knobs): they are kept after the rewritten song, and now
// and then changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "format/song.h"
#include "format/wave.h"
#include "music/commands.h"
#include "tests/fuzz/player_check.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace qev::fuzz {

namespace mutate_detail {

struct Dice {
  std::minstd_rand r;
  uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(r() % n); }
  bool one_in(uint32_t n) { return below(n) == 0; }
  // A value that is often at an edge: 0, 1, the top, just past the middle.
  uint32_t edgy(uint32_t top) {
    switch (below(6)) {
      case 0: return 0;
      case 1: return 1;
      case 2: return top;
      case 3: return top / 2 + 1;
      default: return static_cast<uint32_t>(r()) % (top + 1);
    }
  }
  uint8_t byte() { return static_cast<uint8_t>(edgy(255)); }
  uint16_t word() { return static_cast<uint16_t>(edgy(0xFFFF)); }
};

// A pattern or program command: one of the known codes with an edgy
// parameter, or any word at all.
inline uint16_t command(Dice& d) {
  static constexpr uint8_t kCodes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
                                       0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x17, 0x18, 0x19,
                                       0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x21, 0x22, 0x29, 0x2A, 0x2B,
                                       0x2C, 0x2D, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x39, 0x3A, 0x3B,
                                       0x3F, 0x40, 0x50, 0x5F, 0x60, 0x6F, 0x7A, 0x7B, 0x7C, 0x7D};
  if (d.one_in(8)) return d.word();
  const uint8_t code = kCodes[d.below(sizeof kCodes)];
  uint8_t xx = d.byte();
  if (code == 0x0E) xx = static_cast<uint8_t>((d.below(16) << 4) | d.below(16));
  // Waves and source channels that exist, more often than not.
  if ((code == 0x36 || code == 0x3B || code == 0x7A || code == 0x7B) && d.one_in(2)) xx = static_cast<uint8_t>(d.below(8));
  return static_cast<uint16_t>((code << 8) | xx);
}

inline uint16_t program_step(Dice& d) {
  switch (d.below(8)) {
    case 0: return PROG_END;
    case 1: return PROG_EMPTY;
    case 2: return static_cast<uint16_t>(PROG_JUMP | d.below(32));
    case 3: return static_cast<uint16_t>(PROG_LOOP | d.byte());
    case 4: return static_cast<uint16_t>(PROG_LOOP_BEGIN | d.byte());
    case 5:
    case 6: return static_cast<uint16_t>(command(d) | PROG_UNITE);
    default: return command(d);
  }
}

inline void mutate_step(Dice& d, PatternStep& s, const Song& song) {
  switch (d.below(5)) {
    case 0: s.command = command(d); break;
    case 1: s.note = d.one_in(3) ? static_cast<uint8_t>(0xF0 + d.below(16)) : static_cast<uint8_t>(d.below(96)); break;
    case 2: s.instrument = d.one_in(4) ? d.byte() : static_cast<uint8_t>(d.below(song.instrument_count + 1u)); break;
    case 3: s.volume = d.byte(); break;
    default: s.ctrl = static_cast<uint8_t>(d.below(8)); break;
  }
}

// One byte-sized field of an instrument, by number.
inline void mutate_instrument(Dice& d, Instrument& i) {
  switch (d.below(12)) {
    case 0:
    case 1:
    case 2: i.program[d.below(PROGRAM_STEPS)] = program_step(d); return;
    case 3: i.program_period = static_cast<uint8_t>(d.edgy(4)); return;
    case 4: i.flags ^= 1u << d.below(12); return;
    case 5: i.synth_flags ^= 1u << d.below(16); return;
    case 6: i.fm_flags ^= FM_WAVE; return;
    case 7: i.buzz_fine = static_cast<int16_t>(d.word()); return;
    case 8: i.cutoff = d.word(); return;
    case 9: i.pulse_width = d.word(); return;
    case 10: i.fine_tune = static_cast<int8_t>(d.byte()); return;
    default: break;
  }
  uint8_t* fields[] = {
      &i.attack,       &i.decay,      &i.sustain,   &i.release,     &i.sync_source,   &i.ring_mod_source,
      &i.volume,       &i.vib_speed,  &i.vib_depth, &i.slide_speed, &i.pwm_speed,     &i.pwm_depth,
      &i.base_note,    &i.resonance,  &i.filter_mode, &i.buzz_shape, &i.fx_bus,       &i.vib_shape,
      &i.vib_delay,    &i.pwm_shape,  &i.wave,      &i.lfsr_control, &i.fm_modulation, &i.fm_feedback,
      &i.fm_wave,      &i.fm_harmonic, &i.fm_attack, &i.fm_decay,   &i.fm_sustain,    &i.fm_release,
      &i.fm_attack_start};
  *fields[d.below(sizeof fields / sizeof fields[0])] = d.byte();
}

inline void mutate_fx(Dice& d, FxSettings& fx) {
  switch (d.below(10)) {
    case 0: fx.flags = d.below(16); break;
    case 1: fx.crush_bits = d.byte(); break;
    case 2: fx.chorus_rate = d.byte(); break;
    case 3: fx.chorus_min_delay = d.byte(); break;
    case 4: fx.chorus_max_delay = d.byte(); break;
    case 5: fx.chorus_phase = d.byte(); break;
    case 6: fx.downsample = d.byte(); break;
    case 7: fx.crush_gain = d.byte(); break;
    default: {
      // Mostly audible taps, near and far; now and then any words at all.
      FxTap& t = fx.taps[d.below(FX_TAPS)];
      const bool wild = d.one_in(4);
      const auto delay = static_cast<int16_t>(wild ? d.word() : d.edgy(d.one_in(2) ? 40 : 2000));
      const auto gain = static_cast<int16_t>(wild ? d.word() : static_cast<int32_t>(d.edgy(700)) - 600);
      t = {delay, gain, d.byte(), static_cast<uint8_t>(wild ? d.byte() : FXTAP_ENABLED)};
      break;
    }
  }
}

inline void mutate_wave(Dice& d, WaveEntry& w) {
  switch (d.below(6)) {
    case 0: w.flags = d.below(8); break;
    case 1: w.loop_begin = d.edgy(w.length); break;
    case 2: w.loop_end = d.edgy(w.length); break;
    case 3: w.base_note = d.word(); break;
    case 4: w.sample_rate = d.one_in(2) ? static_cast<uint32_t>(d.r()) : d.edgy(96000); break;
    default: {
      // New samples at full scale, of an edgy length.
      std::vector<int16_t> samples(d.edgy(64) + (d.one_in(4) ? 0 : 1));
      for (int16_t& s : samples) s = static_cast<int16_t>(d.word());
      const uint32_t flags = w.flags;
      wave_set_data(w, samples.data(), static_cast<uint32_t>(samples.size()), WAVE_FMT_S16, 1, 1, 1);
      w.flags = flags & 7;
      w.loop_end = w.length;
      if (w.sample_rate == 0) w.sample_rate = 22050;
      break;
    }
  }
}

inline void mutate_song(Dice& d, Song& s) {
  switch (d.below(16)) {
    case 0:
    case 1:
    case 2:
    case 3: {
      if (s.patterns.empty()) break;
      Pattern& p = s.patterns[d.below(static_cast<uint32_t>(s.patterns.size()))];
      if (p.steps.empty() || d.one_in(16)) {
        // Grow or shrink the pattern.
        p.step_count = static_cast<uint16_t>(d.edgy(d.one_in(8) ? 1024 : 64));
        p.steps.resize(p.step_count, PatternStep{NOTE_NONE, INSTRUMENT_KEEP, 0, 0, VOLUME_NONE});
        break;
      }
      mutate_step(d, p.steps[d.below(static_cast<uint32_t>(p.steps.size()))], s);
      break;
    }
    case 4:
    case 5:
    case 6:
      if (!s.instruments.empty()) mutate_instrument(d, s.instruments[d.below(static_cast<uint32_t>(s.instruments.size()))]);
      break;
    case 7: {
      const int ch = static_cast<int>(d.below(MAX_CHANNELS));
      auto& seq = s.sequences[ch];
      if (seq.empty() || d.one_in(4)) {
        seq.insert(seq.begin() + d.below(static_cast<uint32_t>(seq.size() + 1)),
                   SequenceEntry{d.word(), static_cast<uint16_t>(d.edgy(s.pattern_count)),
                                 static_cast<int8_t>(d.byte())});
      } else {
        SequenceEntry& e = seq[d.below(static_cast<uint32_t>(seq.size()))];
        switch (d.below(3)) {
          case 0: e.position = d.word(); break;
          case 1: e.pattern = static_cast<uint16_t>(d.one_in(4) ? d.word() : d.edgy(s.pattern_count)); break;
          default: e.note_offset = static_cast<int8_t>(d.byte()); break;
        }
      }
      s.sequence_length[ch] = static_cast<uint16_t>(seq.size());
      if (ch >= s.channel_count) s.channel_count = static_cast<uint8_t>(ch + 1);
      break;
    }
    case 8: mutate_fx(d, s.fx_settings[d.below(MAX_FX_BUSES)]); break;
    case 9: mutate_wave(d, s.waves[d.below(d.one_in(2) ? 4 : MAX_WAVES)]); break;
    case 10:
      s.speed1 = static_cast<uint8_t>(d.edgy(16));
      s.speed2 = static_cast<uint8_t>(d.edgy(16));
      break;
    case 11: s.rate = d.byte(); break;
    case 12: s.song_length = d.one_in(2) ? static_cast<uint16_t>(d.edgy(64)) : d.word(); break;
    case 13: s.loop_point = d.one_in(2) ? static_cast<uint16_t>(d.edgy(64)) : d.word(); break;
    case 14:
      switch (d.below(5)) {
        case 0: s.flags ^= 1u << d.below(4); break;
        case 1: s.multiplex_period = d.byte(); break;
        case 2: s.freq_mask_shift = static_cast<uint8_t>(d.edgy(40)); break;
        case 3: s.channel_count = static_cast<uint8_t>(d.edgy(MAX_CHANNELS)); break;
        default:
          s.channel_volume[d.below(MAX_CHANNELS)] = d.byte();
          s.channel_pan[d.below(MAX_CHANNELS)] = static_cast<int8_t>(d.byte());
          break;
      }
      break;
    default:
      // A copy of an instrument, or a new empty pattern, to point at.
      if (d.one_in(2) && !s.instruments.empty() && s.instruments.size() < 255) {
        s.instruments.push_back(s.instruments[d.below(static_cast<uint32_t>(s.instruments.size()))]);
        s.instrument_count = static_cast<uint8_t>(s.instruments.size());
      } else if (s.patterns.size() < 1024) {
        Pattern p;
        p.step_count = static_cast<uint16_t>(1 + d.below(64));
        p.steps.assign(p.step_count, PatternStep{static_cast<uint8_t>(d.below(96)), 0, 0, command(d), VOLUME_NONE});
        s.patterns.push_back(std::move(p));
        s.pattern_count = static_cast<uint16_t>(s.patterns.size());
      }
      break;
  }
}

}  // namespace mutate_detail

inline size_t mutate_song_bytes(uint8_t* data, size_t size, size_t max_size, unsigned int seed, size_t tail) {
  using namespace mutate_detail;
  Dice d{std::minstd_rand(seed)};
  if (size > tail && !d.one_in(3)) {
    SongPtr song(player_load_song_memory(nullptr, data, static_cast<uint32_t>(size - tail)));
    if (song != nullptr) {
      const uint32_t rounds = 1 + d.below(4);
      for (uint32_t k = 0; k < rounds; ++k) mutate_song(d, *song);
      std::vector<uint8_t> out = song_write(*song);
      if (!out.empty() && out.size() + tail <= max_size) {
        uint8_t knobs[16] = {};
        if (tail > sizeof knobs) tail = sizeof knobs;
        std::memcpy(knobs, data + size - tail, tail);
        if (tail != 0 && d.one_in(4)) knobs[d.below(static_cast<uint32_t>(tail))] = d.byte();
        std::memcpy(data, out.data(), out.size());
        std::memcpy(data + out.size(), knobs, tail);
        return out.size() + tail;
      }
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

}  // namespace qev::fuzz
