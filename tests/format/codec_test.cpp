#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/codec.h"

using namespace qev;

namespace {

// Plane modes as stored: two bits, low bit first.
std::vector<int> plane_modes(const PackedWave& p, uint32_t n) {
  std::vector<int> modes;
  BitReader r;
  bit_reader_init(r, p.bytes.data(), p.bytes.size(), p.bit_count);
  for (int plane = 0; plane < 16; ++plane) {
    int m = bit_reader_get(r) | (bit_reader_get(r) << 1);
    modes.push_back(m);
    if (m == 2) {
      for (uint32_t i = 0; i < n; ++i) bit_reader_get(r);
    }
    EXPECT_NE(m, 3) << "helper reads only modes 0 to 2";
  }
  return modes;
}

std::vector<int16_t> s16(std::initializer_list<int> v) { return std::vector<int16_t>(v.begin(), v.end()); }

}  // namespace

TEST(Codec, WorkedExamplesGiveExactBytes) {
  struct Case {
    std::vector<int16_t> samples;
    uint32_t variant;
    uint64_t bits;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      // Plane 0 as runs would take 8 bits, more than n + 2: stored raw.
      {s16({0, 1, 1, 0}), 0, 36, {0x1A, 0x00, 0x00, 0x00, 0x00}},
      // Two runs of eight take 17 bits, within n + 2 = 18: runs kept.
      {s16({1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}), 0, 47, {0x47, 0x20, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    PackedWave p = wave_encode(c.samples.data(), static_cast<uint32_t>(c.samples.size()), c.variant);
    EXPECT_EQ(p.bit_count, c.bits);
    EXPECT_EQ(p.bytes, c.bytes);
    EXPECT_EQ(wave_decode(c.bytes.data(), c.bits, static_cast<uint32_t>(c.samples.size()), c.variant), c.samples);
  }
}

TEST(Codec, DeltaAndGrayTransformsChoosePlaneModes) {
  // Deltas 5, 1, 1, 1: plane 0 all ones, plane 1 all zeros, plane 2 raw.
  PackedWave d = wave_encode(s16({5, 6, 7, 8}).data(), 4, WAVE_VARIANT_DELTA);
  std::vector<int> m = plane_modes(d, 4);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[1], 0);
  EXPECT_EQ(m[2], 2);
  // Gray around 0x8000: 0xC000, 0x4000, 0xC000, 0xC001.
  PackedWave g = wave_encode(s16({0, -1, 0, 1}).data(), 4, WAVE_VARIANT_GRAY);
  m = plane_modes(g, 4);
  EXPECT_EQ(g.bit_count, 40u);
  EXPECT_EQ(m[0], 2);
  for (int p = 1; p <= 13; ++p) EXPECT_EQ(m[p], 0) << p;
  EXPECT_EQ(m[14], 1);
  EXPECT_EQ(m[15], 2);
}

TEST(Codec, ExactBitCountIsRequiredAndTrailingBitsIgnored) {
  const auto samples = s16({1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  PackedWave p = wave_encode(samples.data(), 16, 0);
  EXPECT_TRUE(wave_decode(p.bytes.data(), p.bit_count - 1, 16, 0).empty());
  std::vector<uint8_t> longer = p.bytes;
  longer.push_back(0xFF);
  EXPECT_EQ(wave_decode(longer.data(), p.bit_count + 8, 16, 0), samples);
}

TEST(Codec, DamagedStreamsFail) {
  // Mode 3 on plane 0 with a run of 4 over 2 samples (start 1, gamma 00100).
  const uint8_t long_run[] = {0x27, 0x00, 0, 0, 0};
  EXPECT_TRUE(wave_decode(long_run, 40, 2, 0).empty());
  // Zeros where a gamma code should end: the run length never arrives.
  const uint8_t endless[8] = {0x03};
  EXPECT_TRUE(wave_decode(endless, 64, 2, 0).empty());
  EXPECT_TRUE(wave_decode(nullptr, 0, 4, 0).empty());
  // All planes zero decode to silence in every variant but Gray, which
  // shifts the zero line.
  const uint8_t zeros[4] = {};
  EXPECT_EQ(wave_decode(zeros, 32, 3, 0), s16({0, 0, 0}));
  EXPECT_EQ(wave_decode(zeros, 32, 3, WAVE_VARIANT_GRAY), s16({-32768, -32768, -32768}));
}

TEST(Codec, VariedDataRoundTripsThroughEveryVariant) {
  std::vector<std::vector<int16_t>> sets;
  sets.push_back(s16({0}));
  sets.push_back(s16({-32768}));
  sets.push_back(s16({32767, -32768, 32767, -32768}));
  std::vector<int16_t> sine(4208), noise(999), steps(3000), square(257);
  uint32_t seed = 12345;
  for (size_t i = 0; i < sine.size(); ++i) {
    // A triangle-ish smooth wave without floating point.
    int t = static_cast<int>(i % 200);
    sine[i] = static_cast<int16_t>((t < 100 ? t : 200 - t) * 600 - 30000);
  }
  for (auto& v : noise) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<int16_t>(seed >> 16);
  }
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = static_cast<int16_t>((i / 300) * 1000);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 16) % 2 ? 12000 : -12000;
  sets.insert(sets.end(), {sine, noise, steps, square});
  for (const auto& set : sets) {
    const auto n = static_cast<uint32_t>(set.size());
    uint64_t smallest = UINT64_MAX;
    uint32_t smallest_variant = 0;
    for (uint32_t v = 0; v < 4; ++v) {
      PackedWave p = wave_encode(set.data(), n, v);
      EXPECT_EQ(p.bytes.size(), (p.bit_count + 7) / 8);
      EXPECT_EQ(wave_decode(p.bytes.data(), p.bit_count, n, v), set) << "variant " << v << " n " << n;
      if (p.bit_count < smallest) {
        smallest = p.bit_count;
        smallest_variant = v;
      }
    }
    PackedWave best = wave_encode_best(set.data(), n);
    EXPECT_EQ(best.bit_count, smallest);
    EXPECT_EQ(best.variant, smallest_variant);
    EXPECT_EQ(wave_decode(best.bytes.data(), best.bit_count, n, best.variant), set);
  }
}

TEST(Codec, InputEndingEarlyReadsAsZeroBits) {
  // Two stored bytes of a 32-bit stream: the missing planes are mode 0.
  const uint8_t head[2] = {0x01, 0x00};  // plane 0 all ones
  EXPECT_EQ(wave_decode(head, 2, 32, 2, 0), s16({1, 1}));
}
