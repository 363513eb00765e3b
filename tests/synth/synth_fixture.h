// A small engine at 44,100 Hz for driving channels directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/model.h"
#include "synth/engine.h"

namespace qev::test {

class SynthTest : public ::testing::Test {
 protected:
  void SetUp() override { synth_init(engine, 44100, 4); }
  void TearDown() override { synth_free(engine); }

  SynthChannel& ch(int i) { return engine.channels[static_cast<size_t>(i)]; }

  SynthEngine engine;
};

// A wave entry holding the given samples.
inline WaveEntry make_wave(std::vector<int16_t> samples, uint32_t flags = 0, uint32_t loop_begin = 0,
                           uint32_t loop_end = 0) {
  WaveEntry w;
  w.flags = flags;
  w.sample_rate = 44100;
  w.length = static_cast<uint32_t>(samples.size());
  w.loop_begin = loop_begin;
  w.loop_end = loop_end;
  w.base_note = 0x3000;
  w.data = std::move(samples);
  return w;
}

// Positions in 48.16 fixed point from a sample index and a fraction.
constexpr int64_t pos(double samples) { return static_cast<int64_t>(samples * 65536.0); }

}  // namespace qev::test
