// Oscillators rendered a run of frames ahead give, frame for frame, what the
// frame-by-frame render gives, and end in the same state.
#include <gtest/gtest.h>

#include <vector>

#include "synth_fixture.h"

namespace qev::test {
namespace {

using OscillatorBlockTest = SynthTest;

void expect_same_state(const SynthChannel& a, const SynthChannel& b, uint32_t flags) {
  EXPECT_EQ(a.sync_out, b.sync_out) << "flags " << flags;
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(a.osc[j].phase, b.osc[j].phase) << "flags " << flags << " oscillator " << j;
    EXPECT_EQ(a.osc[j].noise, b.osc[j].noise) << "flags " << flags << " oscillator " << j;
  }
}

TEST_F(OscillatorBlockTest, RunAheadMatchesFrameByFrame) {
  // Every plain waveform selection, long and short noise; one, two and three
  // oscillators, fast enough to wrap and clock the noise within a frame.
  for (uint32_t flags = 0; flags < 32; ++flags) {
    const uint32_t waveform = (flags & 0xF) | ((flags & 0x10) ? CHN_SHORT_NOISE : 0);
    SynthChannel& frame_by_frame = ch(0);
    frame_by_frame = SynthChannel{};
    frame_by_frame.flags = waveform;
    frame_by_frame.pulse_width = 0x5A0;
    // Steps below and above half a noise clock (2^19).
    const uint32_t increments[3] = {41943 + 977 * flags, flags % 3 == 0 ? 0u : 400000u,
                                    flags % 2 ? 0u : (flags % 4 == 0 ? 700001u : 123457u)};
    for (int j = 0; j < 3; ++j) {
      frame_by_frame.osc[j].increment = increments[j];
      frame_by_frame.osc[j].phase = 0x1234 * (j + 1) * (flags + 1) & 0xFFFFFF;
      frame_by_frame.osc[j].noise = OSC_NOISE_SEED;
    }
    SynthChannel ahead = frame_by_frame;

    std::vector<int32_t> expected;
    for (int k = 0; k < 300; ++k) expected.push_back(synth_osc_render(engine, frame_by_frame, 0));
    std::vector<int32_t> actual(300);
    ASSERT_TRUE(synth_osc_render_block(engine, ahead, actual.data(), 256));
    ASSERT_TRUE(synth_osc_render_block(engine, ahead, actual.data() + 256, 44));
    EXPECT_EQ(actual, expected) << "flags " << flags;
    expect_same_state(ahead, frame_by_frame, flags);
  }
}

TEST_F(OscillatorBlockTest, ChannelsThatMustRunFrameByFrameAreRefused) {
  int32_t out[4];
  SynthChannel& c = ch(0);
  c.flags = CHN_LFSR;
  EXPECT_FALSE(synth_osc_render_block(engine, c, out, 4));
  c.flags = CHN_SAW;
  c.osc[1].phase = 0x1000000;  // outside the cycle until its first step
  EXPECT_FALSE(synth_osc_render_block(engine, c, out, 4));
  c.osc[1].phase = 0;
  synth_set_oversample(engine, 3);
  EXPECT_FALSE(synth_osc_render_block(engine, c, out, 4));
  synth_set_oversample(engine, 2);
  EXPECT_TRUE(synth_osc_render_block(engine, c, out, 4));
  EXPECT_FALSE(synth_osc_render_block(engine, c, out, ENGINE_BLOCK_FRAMES + 1));
}

}  // namespace
}  // namespace qev::test
