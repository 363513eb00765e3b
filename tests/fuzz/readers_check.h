// What every reader promises about any input, as one check over a byte
// string: shared by the readers fuzz target and the regression tests that
// replay the inputs it once found.
//
// The bytes go to the reader their magic names (song, instrument, effect
// settings); anything else feeds the bare bodies and a wave entry of the
// version in byte 0 and the packed wave codec. Besides memory safety (left
// to the sanitizers), it checks that counts agree with the arrays they
// describe, that loop points stay within the samples, and that writing what
// was read, then reading and writing that again, gives the same bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "format/codec.h"
#include "format/fx_settings.h"
#include "format/instrument.h"
#include "format/song.h"
#include "format/stream.h"
#include "format/wave.h"

namespace qev::fuzz {

struct Broken {
  const char* what;
};

#define QEV_CHECK(cond)                        \
  do {                                         \
    if (!(cond)) throw ::qev::fuzz::Broken{#cond}; \
  } while (0)

struct Closer {
  void operator()(ByteStream* s) const { stream_close(s); }
};
using StreamPtr = std::unique_ptr<ByteStream, Closer>;

inline StreamPtr open_bytes(const uint8_t* data, size_t size) {
  return StreamPtr(stream_open_memory(data, static_cast<uint32_t>(size)));
}

inline std::unique_ptr<Song> empty_song() {
  auto s = std::make_unique<Song>();
  for (WaveEntry& w : s->waves) wave_set_data(w, nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
  return s;
}

inline void check_wave(const WaveEntry& w) {
  QEV_CHECK(w.data.empty() || w.data.size() == w.length);
  QEV_CHECK(w.loop_end <= w.length && w.loop_begin <= w.loop_end);
}

inline void check_song(const Song& s) {
  QEV_CHECK(s.instruments.size() == s.instrument_count);
  QEV_CHECK(s.patterns.size() == s.pattern_count);
  for (const Pattern& p : s.patterns) QEV_CHECK(p.steps.size() == p.step_count);
  for (int c = 0; c < MAX_CHANNELS; ++c) QEV_CHECK(s.sequences[c].size() == s.sequence_length[c]);
  QEV_CHECK(s.wave_names.size() == static_cast<size_t>(s.wave_name_count));
  QEV_CHECK(s.channel_count <= MAX_CHANNELS);
  QEV_CHECK(s.rate >= 1);
  QEV_CHECK(s.title[TITLE_SIZE - 1] == 0);
  for (const WaveName& n : s.wave_names) QEV_CHECK(n[NAME_SIZE - 1] == 0);
  for (const Instrument& i : s.instruments) QEV_CHECK(i.name[NAME_SIZE - 1] == 0);
  for (const WaveEntry& w : s.waves) check_wave(w);
}

inline void fuzz_song(const uint8_t* data, size_t size) {
  auto song = empty_song();
  StreamPtr s = open_bytes(data, size);
  if (song_read(s.get(), *song, song->waves.data()) == 0) return;
  check_song(*song);
  // Writing and reading back is far slower than the first read: leave it out
  // for the large models (mostly empty patterns, silent waves) that a few
  // declared counts can ask for, so the fuzzer keeps its pace.
  uint64_t samples = 0, steps = 0;
  for (const WaveEntry& w : song->waves) samples += w.data.size();
  for (const Pattern& p : song->patterns) steps += p.steps.size();
  for (const auto& seq : song->sequences) steps += seq.size();
  if (samples > (uint64_t{1} << 14) || steps + song->pattern_count > (uint64_t{1} << 15)) return;
  std::vector<uint8_t> first = song_write(*song);
  if (first.empty()) return;
  auto again = empty_song();
  StreamPtr s2 = open_bytes(first.data(), first.size());
  QEV_CHECK(song_read(s2.get(), *again, again->waves.data()) == 1);
  QEV_CHECK(s2->position == first.size());
  check_song(*again);
  QEV_CHECK(song_write(*again) == first);
}

inline void fuzz_instrument(const uint8_t* data, size_t size) {
  auto table = empty_song();
  // Two entries in use, so embedded waves land further on.
  const int16_t x[2] = {1, 2};
  wave_set_data(table->waves[0], x, 2, WAVE_FMT_S16, 1, 1, 1);
  wave_set_data(table->waves[1], x, 1, WAVE_FMT_S16, 1, 1, 1);
  Instrument inst;
  StreamPtr s = open_bytes(data, size);
  if (inst_read_record(s.get(), inst, table->waves.data()) == 0) return;
  QEV_CHECK(inst.name[NAME_SIZE - 1] == 0);
  for (const WaveEntry& w : table->waves) check_wave(w);
  std::vector<uint8_t> bytes = inst_write_record(inst);  // the waves stay in the table
  Instrument back;
  StreamPtr s2 = open_bytes(bytes.data(), bytes.size());
  QEV_CHECK(inst_read_record(s2.get(), back, nullptr) == 1);
  QEV_CHECK(inst_write_record(back) == bytes);
}

inline void fuzz_fx(const uint8_t* data, size_t size) {
  FxSettings fx;
  StreamPtr s = open_bytes(data, size);
  if (fx_settings_read_record(s.get(), fx) == 0) return;
  QEV_CHECK(fx.name[NAME_SIZE - 1] == 0);
  std::vector<uint8_t> bytes = fx_settings_write_record(fx);
  FxSettings back;
  StreamPtr s2 = open_bytes(bytes.data(), bytes.size());
  QEV_CHECK(fx_settings_read_record(s2.get(), back) == 1);
  QEV_CHECK(fx_settings_write_record(back) == bytes);
}

// Anything else: byte 0 picks a version for the bare bodies and a wave
// entry; the rest is also taken as a packed stream (n from bytes 1 and 2,
// variant and trimmed bits from byte 3) and as raw samples to pack.
inline void fuzz_bodies_and_codec(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const uint32_t version = data[0];
  {
    auto table = empty_song();
    Instrument inst;
    StreamPtr s = open_bytes(data + 1, size - 1);
    inst_read_body(version, s.get(), inst, table->waves.data());
    for (const WaveEntry& w : table->waves) check_wave(w);
  }
  {
    FxSettings fx;
    StreamPtr s = open_bytes(data + 1, size - 1);
    fx_settings_read_body(s.get(), fx, version);
  }
  {
    WaveEntry w;
    StreamPtr s = open_bytes(data + 1, size - 1);
    wave_read_entry(version, w, s.get());
    check_wave(w);
  }
  const uint32_t n = (data[1] | (data[2] << 8)) % 4096 + 1;
  const uint32_t variant = data[3] & 3;
  const uint64_t stored = size - 4;
  const uint64_t trim = (data[3] >> 2) & 7;
  const uint64_t bits = stored * 8 > trim ? stored * 8 - trim : 0;
  std::vector<int16_t> decoded = wave_decode(data + 4, stored, bits, n, variant);
  if (!decoded.empty()) {
    QEV_CHECK(decoded.size() == n);
    PackedWave p = wave_encode(decoded.data(), n, variant);
    QEV_CHECK(wave_decode(p.bytes.data(), p.bit_count, n, variant) == decoded);
  }
  const auto count = static_cast<uint32_t>((size - 1) / 2);
  std::vector<int16_t> samples(count);
  for (uint32_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
  PackedWave best = wave_encode_best(samples.data(), count);
  QEV_CHECK(wave_decode(best.bytes.data(), best.bit_count, count, best.variant) == samples);
}


// nullptr when every promise holds, else the one that broke.
inline const char* readers_check_input(const uint8_t* data, size_t size) {
  try {
    if (size >= 8 && std::memcmp(data, "qev!song", 8) == 0) {
      fuzz_song(data, size);
    } else if (size >= 8 && std::memcmp(data, "qev!inst", 8) == 0) {
      fuzz_instrument(data, size);
    } else if (size >= 8 && std::memcmp(data, "qev!efex", 8) == 0) {
      fuzz_fx(data, size);
    } else {
      fuzz_bodies_and_codec(data, size);
    }
  } catch (const Broken& b) {
    return b.what;
  }
  return nullptr;
}

}  // namespace qev::fuzz
