// Small helpers for the format tests: a byte builder for hand-made files,
// readers over byte vectors, and field-by-field comparisons of the model.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/codec.h"
#include "format/fx_settings.h"
#include "format/instrument.h"
#include "format/model.h"
#include "format/song.h"
#include "format/stream.h"
#include "format/wave.h"

namespace qev::test {

// Builds hand-made file images byte by byte. Every append returns the builder, so calls chain as
// in Bytes().u32(x).u8(y).
struct Bytes {
  std::vector<uint8_t> b;
  // Keeps only the low eight bits of v, so u8(0x1FF) appends 0xFF.
  Bytes& u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // Little-endian: u16(0x1234) appends 0x34 then 0x12. u32 writes its low half first, so
  // u32(0x11223344) gives 44 33 22 11.
  Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  // Appends the characters with no terminating zero and no length; callers write any length byte
  // themselves.
  Bytes& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& fill(size_t n, uint8_t v) {
    b.insert(b.end(), n, v);
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  size_t size() const { return b.size(); }
};

// Deleter that lets a unique_ptr pass the stream to stream_close when the test scope ends,
// including when a failed ASSERT returns early.
struct StreamCloser {
  void operator()(ByteStream* s) const { stream_close(s); }
};
using StreamPtr = std::unique_ptr<ByteStream, StreamCloser>;

// Passes the vector's data pointer and its size, narrowed to 32 bits, to stream_open_memory.
// StreamCloser closes the returned stream.
inline StreamPtr open_bytes(const std::vector<uint8_t>& v) {
  return StreamPtr(stream_open_memory(v.data(), static_cast<uint32_t>(v.size())));
}

// A song as the player makes it: default record, wave table emptied.
inline std::unique_ptr<Song> fresh_song() {
  auto s = std::make_unique<Song>();
  // Gives every wave table entry no data, so tests start from empty waves rather than whatever a
  // new Song holds.
  for (WaveEntry& w : s->waves) wave_set_data(w, nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
  return s;
}

// Reads a whole song from bytes in memory, with the song's own wave table as the target for wave
// data, and returns song_read's result unchanged.
inline int read_song(const std::vector<uint8_t>& bytes, Song& song) {
  StreamPtr s = open_bytes(bytes);
  return song_read(s.get(), song, song.waves.data());
}

// A scratch file in the build tree holding bytes, open for reading from its
// start (std::tmpfile is unreliable on some systems).
inline std::FILE* file_with(const std::vector<uint8_t>& bytes, const char* name) {
  const std::string path = std::string(QEV_BINARY_DIR) + "/" + name;
  // "w+b" creates or truncates the file and allows reading back what was written.
  std::FILE* f = std::fopen(path.c_str(), "w+b");
  if (f != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Rewinding sets the position back to the start so readers see the bytes from the beginning.
    // On open failure null is returned, which callers must check; the caller also closes the file.
    std::rewind(f);
  }
  return f;
}

// The string ends at the first zero byte in the array.
inline std::string name_of(const std::array<char, NAME_SIZE>& n) { return std::string(n.data()); }

inline Instrument default_instrument() {
  Instrument i;
  inst_defaults(i);
  return i;
}

// Needs a std::string named where in the calling scope, and labels a failure with it plus the
// field name, e.g. "instrument 3.attack".
#define QEV_EQ_FIELD(a, b, f) EXPECT_EQ((a).f, (b).f) << where << "." #f

// Compares each listed field separately so a failure names the exact field. A field added to
// Instrument has to be listed here too, or round-trip tests will not check it.
inline void expect_instrument_eq(const Instrument& a, const Instrument& b, const std::string& where) {
  QEV_EQ_FIELD(a, b, flags);
  QEV_EQ_FIELD(a, b, synth_flags);
  QEV_EQ_FIELD(a, b, attack);
  QEV_EQ_FIELD(a, b, decay);
  QEV_EQ_FIELD(a, b, sustain);
  QEV_EQ_FIELD(a, b, release);
  QEV_EQ_FIELD(a, b, sync_source);
  QEV_EQ_FIELD(a, b, ring_mod_source);
  QEV_EQ_FIELD(a, b, pulse_width);
  QEV_EQ_FIELD(a, b, volume);
  QEV_EQ_FIELD(a, b, program);
  QEV_EQ_FIELD(a, b, program_period);
  QEV_EQ_FIELD(a, b, vib_speed);
  QEV_EQ_FIELD(a, b, vib_depth);
  QEV_EQ_FIELD(a, b, slide_speed);
  QEV_EQ_FIELD(a, b, pwm_speed);
  QEV_EQ_FIELD(a, b, pwm_depth);
  QEV_EQ_FIELD(a, b, base_note);
  QEV_EQ_FIELD(a, b, cutoff);
  QEV_EQ_FIELD(a, b, resonance);
  QEV_EQ_FIELD(a, b, filter_mode);
  QEV_EQ_FIELD(a, b, buzz_shape);
  QEV_EQ_FIELD(a, b, buzz_fine);
  QEV_EQ_FIELD(a, b, fx_bus);
  QEV_EQ_FIELD(a, b, vib_shape);
  QEV_EQ_FIELD(a, b, vib_delay);
  QEV_EQ_FIELD(a, b, pwm_shape);
  QEV_EQ_FIELD(a, b, name);
  QEV_EQ_FIELD(a, b, wave);
  QEV_EQ_FIELD(a, b, lfsr_control);
  QEV_EQ_FIELD(a, b, fine_tune);
  QEV_EQ_FIELD(a, b, fm_flags);
  QEV_EQ_FIELD(a, b, fm_modulation);
  QEV_EQ_FIELD(a, b, fm_feedback);
  QEV_EQ_FIELD(a, b, fm_wave);
  QEV_EQ_FIELD(a, b, fm_harmonic);
  QEV_EQ_FIELD(a, b, fm_attack);
  QEV_EQ_FIELD(a, b, fm_decay);
  QEV_EQ_FIELD(a, b, fm_sustain);
  QEV_EQ_FIELD(a, b, fm_release);
  QEV_EQ_FIELD(a, b, fm_attack_start);
}

inline void expect_fx_eq(const FxSettings& a, const FxSettings& b, const std::string& where) {
  QEV_EQ_FIELD(a, b, name);
  QEV_EQ_FIELD(a, b, flags);
  QEV_EQ_FIELD(a, b, crush_bits);
  QEV_EQ_FIELD(a, b, chorus_rate);
  QEV_EQ_FIELD(a, b, chorus_min_delay);
  QEV_EQ_FIELD(a, b, chorus_max_delay);
  QEV_EQ_FIELD(a, b, chorus_phase);
  // Taps are compared one by one with their index in the message, covering all FX_TAPS of them.
  for (int t = 0; t < FX_TAPS; ++t) {
    const std::string tw = where + ".taps[" + std::to_string(t) + "]";
    EXPECT_EQ(a.taps[t].delay_ms, b.taps[t].delay_ms) << tw;
    EXPECT_EQ(a.taps[t].gain, b.taps[t].gain) << tw;
    EXPECT_EQ(a.taps[t].pan, b.taps[t].pan) << tw;
    EXPECT_EQ(a.taps[t].tap_flags, b.taps[t].tap_flags) << tw;
  }
  QEV_EQ_FIELD(a, b, downsample);
  QEV_EQ_FIELD(a, b, crush_gain);
}

inline void expect_wave_eq(const WaveEntry& a, const WaveEntry& b, const std::string& where) {
  QEV_EQ_FIELD(a, b, flags);
  QEV_EQ_FIELD(a, b, sample_rate);
  QEV_EQ_FIELD(a, b, length);
  QEV_EQ_FIELD(a, b, loop_begin);
  QEV_EQ_FIELD(a, b, loop_end);
  QEV_EQ_FIELD(a, b, base_note);
  // Sample data is checked for equality as a whole, giving one message rather than one per sample.
  EXPECT_TRUE(a.data == b.data) << where << ".data";
}

// Every field of the model; wave flags compared without the packing bits,
// which describe how the samples were stored.
inline void expect_song_eq(const Song& a, const Song& b) {
  // Named where so QEV_EQ_FIELD can use it.
  const std::string where = "song";
  QEV_EQ_FIELD(a, b, instrument_count);
  QEV_EQ_FIELD(a, b, pattern_count);
  QEV_EQ_FIELD(a, b, sequence_length);
  QEV_EQ_FIELD(a, b, song_length);
  QEV_EQ_FIELD(a, b, loop_point);
  QEV_EQ_FIELD(a, b, speed1);
  QEV_EQ_FIELD(a, b, speed2);
  QEV_EQ_FIELD(a, b, rate);
  QEV_EQ_FIELD(a, b, spare_pair_1);
  QEV_EQ_FIELD(a, b, spare_pair_2);
  QEV_EQ_FIELD(a, b, flags);
  QEV_EQ_FIELD(a, b, channel_count);
  QEV_EQ_FIELD(a, b, multiplex_period);
  QEV_EQ_FIELD(a, b, freq_mask_shift);
  QEV_EQ_FIELD(a, b, title);
  QEV_EQ_FIELD(a, b, spare_byte);
  QEV_EQ_FIELD(a, b, channel_volume);
  QEV_EQ_FIELD(a, b, channel_pan);
  QEV_EQ_FIELD(a, b, wave_name_count);
  QEV_EQ_FIELD(a, b, wave_names);
  // ASSERT returns from this function on a size mismatch, so the loop below never indexes past the
  // shorter vector.
  ASSERT_EQ(a.instruments.size(), b.instruments.size());
  for (size_t i = 0; i < a.instruments.size(); ++i) {
    expect_instrument_eq(a.instruments[i], b.instruments[i], "instrument " + std::to_string(i));
  }
  for (int c = 0; c < MAX_CHANNELS; ++c) {
    // Each channel's sequence lengths must match before its entries are compared by position,
    // pattern and note offset.
    ASSERT_EQ(a.sequences[c].size(), b.sequences[c].size()) << "channel " << c;
    for (size_t k = 0; k < a.sequences[c].size(); ++k) {
      EXPECT_EQ(a.sequences[c][k].position, b.sequences[c][k].position);
      EXPECT_EQ(a.sequences[c][k].pattern, b.sequences[c][k].pattern);
      EXPECT_EQ(a.sequences[c][k].note_offset, b.sequences[c][k].note_offset);
    }
  }
  ASSERT_EQ(a.patterns.size(), b.patterns.size());
  for (size_t p = 0; p < a.patterns.size(); ++p) {
    const Pattern& pa = a.patterns[p];
    const Pattern& pb = b.patterns[p];
    EXPECT_EQ(pa.step_count, pb.step_count) << "pattern " << p;
    EXPECT_EQ(pa.aux, pb.aux) << "pattern " << p;
    ASSERT_EQ(pa.steps.size(), pb.steps.size()) << "pattern " << p;
    for (size_t j = 0; j < pa.steps.size(); ++j) {
      const PatternStep& x = pa.steps[j];
      const PatternStep& y = pb.steps[j];
      EXPECT_EQ(x.note, y.note) << "pattern " << p << " step " << j;
      EXPECT_EQ(x.instrument, y.instrument) << "pattern " << p << " step " << j;
      EXPECT_EQ(x.ctrl, y.ctrl) << "pattern " << p << " step " << j;
      EXPECT_EQ(x.command, y.command) << "pattern " << p << " step " << j;
      EXPECT_EQ(x.volume, y.volume) << "pattern " << p << " step " << j;
    }
  }
  for (int f = 0; f < MAX_FX_BUSES; ++f) expect_fx_eq(a.fx_settings[f], b.fx_settings[f], "bus " + std::to_string(f));
  for (int w = 0; w < MAX_WAVES; ++w) {
    // The packing bits are cleared on copies, so the songs under test stay unchanged. Two songs
    // whose samples were stored with different packing still compare equal.
    WaveEntry x = a.waves[w], y = b.waves[w];
    x.flags &= ~(WAVE_PACK_DELTA | WAVE_PACK_GRAY);
    y.flags &= ~(WAVE_PACK_DELTA | WAVE_PACK_GRAY);
    expect_wave_eq(x, y, "wave " + std::to_string(w));
  }
}

#undef QEV_EQ_FIELD

}  // namespace qev::test
