// The tables and gains built in floating point come out the same on every
// platform: the sine, cosine and power functions of the C libraries differ in
// their last bits, and only the truncation to integers may hide that. Each
// table is summed up in one hash over every value it can take at 44,100 Hz;
// the hashes below are the native build's, which every build must reproduce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "fx/chorus.h"
#include "fx/reverb.h"
#include "music/music.h"
#include "synth/engine.h"
#include "synth/pan.h"

using namespace qev;

namespace {

const char* const kChanged =
    "a table differs from the one the native build makes; after a deliberate change of "
    "its formula, take the new hash from the native build";

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(int64_t v) {
    for (int i = 0; i < 8; ++i) {
      h = (h ^ static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i))) * 1099511628211ull;
    }
  }
};

TEST(Tables, PanGainsAreTheSameOnEveryPlatform) {
  SynthEngine engine;
  synth_init(engine, 44100, 1);
  Hash hash;
  for (uint32_t p = 0; p <= 128; ++p) {
    synth_set_pan(engine, 0, p);
    hash.add(engine.channels[0].gain_left);
    hash.add(engine.channels[0].gain_right);
  }
  synth_free(engine);
  EXPECT_EQ(hash.h, 15393808658385162323ull) << kChanged;
}

TEST(Tables, ReverbTapGainsAreTheSameOnEveryPlatform) {
  Reverb reverb;
  reverb_init(reverb, 44100);
  Hash hash;
  for (int32_t g = -762; g <= 600; ++g) {
    for (int32_t p = 0; p <= 128; ++p) {
      reverb_set_tap(reverb, 0, 0, g, p);
      hash.add(reverb.taps[0].gain_left);
      hash.add(reverb.taps[0].gain_right);
    }
  }
  reverb_free(reverb);
  EXPECT_EQ(hash.h, 2462643024041044203ull) << kChanged;
}

TEST(Tables, ChorusSweepsAreTheSameOnEveryPlatform) {
  Chorus chorus;
  chorus_init(chorus, 44100);
  Hash hash;
  // Every sweep length, over the widest sweep and an uneven one.
  const int32_t bounds[][2] = {{0, 255}, {13, 200}};
  for (int32_t rate = 1; rate <= 255; ++rate) {
    for (const auto& b : bounds) {
      chorus_set(chorus, rate, b[0], b[1], 64);
      for (int32_t i = 0; i < chorus.period; ++i) hash.add(chorus.lfo_table[i]);
    }
  }
  chorus_free(chorus);
  EXPECT_EQ(hash.h, 9293526014550200517ull) << kChanged;
}

TEST(Tables, LfoSineIsTheSameOnEveryPlatform) {
  MusicLfoTables tables;
  MusicRandom random;
  music_build_lfo_tables(tables, random);
  Hash hash;
  for (uint32_t i = 0; i < 128; ++i) hash.add(music_sine_entry(tables, i));
  EXPECT_EQ(hash.h, 855440190686507194ull) << kChanged;
}

// The pan gains, the LFO sine and the reverb's tap levels are kept as
// data; they must stay the truncated values of their formulas.
TEST(Tables, KeptTablesFollowTheirFormulas) {
  SynthEngine engine;
  synth_init(engine, 44100, 1);
  for (uint32_t p = 0; p <= 128; ++p) {
    const double angle = static_cast<double>(p) * 0.012271846303085129;
    synth_set_pan(engine, 0, p);
    EXPECT_EQ(engine.channels[0].gain_left, static_cast<int32_t>(std::cos(angle) * 2048.0)) << "pan " << p;
    EXPECT_EQ(engine.channels[0].gain_right, static_cast<int32_t>(std::sin(angle) * 2048.0)) << "pan " << p;
  }
  synth_free(engine);
  MusicLfoTables tables;
  MusicRandom random;
  music_build_lfo_tables(tables, random);
  for (uint32_t i = 0; i < 128; ++i) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / 128.0;
    EXPECT_EQ(music_sine_entry(tables, i), static_cast<int32_t>(127.0 * std::sin(angle))) << "entry " << i;
  }
  Reverb start;
  Reverb set;
  reverb_init(start, 44100);
  reverb_init(set, 44100);
  for (int32_t i = 0; i < FX_REVERB_TAPS; ++i) {
    reverb_set_tap(set, i, 100 * i + 50, -30 * (i + 1), 64);
    EXPECT_EQ(start.taps[i].gain_left, set.taps[i].gain_left) << "tap " << i;
    EXPECT_EQ(start.taps[i].gain_right, set.taps[i].gain_right) << "tap " << i;
    EXPECT_EQ(start.taps[i].position, set.taps[i].position) << "tap " << i;
  }
  // Every tap level and angle, against the power and sines of the C library.
  for (int32_t g = REVERB_SILENT_GAIN; g <= REVERB_MAX_GAIN; ++g) {
    const auto level = static_cast<int32_t>(std::pow(10.0, g * 0.01) * 2048.0);
    for (int32_t p = 0; p <= 128; p += 16) {
      const double angle = p * 0.012271846303085129;
      reverb_set_tap(set, 0, 0, g, p);
      ASSERT_EQ(set.taps[0].gain_left, static_cast<int32_t>(level * std::cos(angle))) << "gain " << g << " pan " << p;
      ASSERT_EQ(set.taps[0].gain_right, static_cast<int32_t>(level * std::sin(angle))) << "gain " << g << " pan " << p;
    }
  }
  reverb_free(start);
  reverb_free(set);
}

}  // namespace
