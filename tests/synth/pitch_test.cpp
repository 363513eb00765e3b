/*
 * Tests how note frequencies become phase increments, gate periods, FM modulator increments, wave
 * player rates and pan gains on the fixture's 44,100 Hz engine. Each test calls a setter, then
 * reads the channel fields it wrote. Frequencies run at 16 units per hertz, so 7056 is 441 Hz.
 * Changing the oversampling shift rescales the increments of later frequency calls.
 */
#include <gtest/gtest.h>

#include "synth/fm.h"
#include "synth/oscillator.h"
#include "synth/pan.h"
#include "synth/pitch.h"
#include "synth/wave_assign.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

using PitchTest = SynthTest;

// At 441 Hz a single pass (shift 0) steps 2^24 x 441 / 44100 = 167772 per sample, and four passes
// (shift 2) step a quarter of that, 41943. The gate period of 44100 / 441 = 100 samples is the
// same at both shifts.
TEST_F(PitchTest, OscillatorIncrementFollowsOversampling) {
  struct Case {
    uint32_t shift;
    uint16_t f;
    uint32_t increment, period;
  } cases[] = {{2, 7056, 41943, 100}, {0, 7056, 167772, 100}, {2, 261, 1551, 2703}, {2, 65535, 389560, 10}};
  for (const Case& k : cases) {
    synth_set_oversample(engine, k.shift);
    synth_set_osc_frequency(engine, 1, 2, k.f);
    EXPECT_EQ(ch(1).osc[2].increment, k.increment) << k.f;
    EXPECT_EQ(ch(1).osc[2].lfsr_period, k.period) << k.f;
  }
  // Frequency 0 silences the oscillator but keeps the gate period.
  synth_set_osc_frequency(engine, 1, 2, 0);
  EXPECT_EQ(ch(1).osc[2].increment, 0u);
  EXPECT_EQ(ch(1).osc[2].lfsr_period, 10u);
  // Indexes outside the three oscillators and channels outside the array are ignored.
  synth_set_osc_frequency(engine, 1, 3, 1000);
  synth_set_osc_frequency(engine, 40, 0, 1000);
}

TEST_F(PitchTest, FourPassesOfTheIncrementMakeTheNoteFrequency) {
  // 441 Hz: one cycle of 2^24 in 100 output samples of four passes.
  synth_set_osc_frequency(engine, 0, 0, 7056);
  SynthChannel& c = ch(0);
  c.flags = CHN_SAW;
  int wraps = 0;
  for (int i = 0; i < 100; ++i) {
    synth_osc_render(engine, c, 0);
    if (c.sync_out) ++wraps;
  }
  EXPECT_EQ(wraps, 0);
  // 100 samples x 4 passes x 41943 = 16777200, which is 16 short of 2^24, so the wrap comes in the
  // 101st render.
  EXPECT_EQ(c.osc[0].phase, 0x1000000u - 16u);  // truncation loses 16 units per cycle
  synth_osc_render(engine, c, 0);
  EXPECT_NE(c.sync_out, 0u);
}

// The modulator takes the single-pass rate, 167772, even under four passes. In the table, harmonic
// 0x10 halves it, 0x12 doubles it, 0x1F multiplies it by 15 and 0x23 by 1.5, while 0x00 and 0x11
// leave it unchanged.
TEST_F(PitchTest, ModulatorFollowsOscillatorZeroAndItsHarmonic) {
  struct Case {
    uint8_t harmonic;
    uint32_t increment;
  } cases[] = {{0x00, 167772}, {0x10, 83886}, {0x11, 167772}, {0x12, 335544}, {0x1F, 2516580}, {0x23, 251658}};
  for (const Case& k : cases) {
    ch(0).fm.harmonic = k.harmonic;
    synth_set_osc_frequency(engine, 0, 0, 7056);
    EXPECT_EQ(ch(0).fm.increment, k.increment) << std::hex << int(k.harmonic);
  }
  // Oscillators 1 and 2 leave it alone.
  synth_set_osc_frequency(engine, 0, 1, 100);
  synth_set_osc_frequency(engine, 0, 2, 0);
  EXPECT_EQ(ch(0).fm.increment, 251658u);
}

TEST_F(PitchTest, ModulatorWaveGetsRateAndPlays) {
  WaveEntry w = make_wave({1, 2, 3});  // 44.1 kHz at the C of 261.6 Hz (4186)
  FmOperator& op = ch(0).fm;
  synth_fm_set_wave(op, &w);
  op.harmonic = 0x12;  // ratio 2
  synth_set_osc_frequency(engine, 0, 0, 4186);
  EXPECT_EQ(op.player.playing, 1);
  EXPECT_EQ(op.player.increment, 0x20000u);
  // Clearing playing shows that the next call arms the player again.
  op.player.playing = 0;
  // Frequency 0 still arms the player, with rate 0.
  synth_set_osc_frequency(engine, 0, 0, 0);
  EXPECT_EQ(op.increment, 0u);
  EXPECT_EQ(op.player.playing, 1);
  EXPECT_EQ(op.player.increment, 0u);
}

// The rate is 0x10000 x (f / 4186) x (sample_rate / 44100). For example, 7040 / 4186 x 65536 =
// 110218.5, which is cut to 110218.
TEST_F(PitchTest, WaveIncrementPlaysTheBaseNoteAtTheSampleRate) {
  WaveEntry w = make_wave({1, 2, 3});
  struct Case {
    uint32_t sample_rate;
    uint16_t f;
    uint32_t increment;
  } cases[] = {{44100, 4186, 0x10000}, {44100, 8372, 0x20000}, {22050, 4186, 0x8000}, {44100, 7040, 110218}};
  SynthChannel& c = ch(3);
  synth_set_wave(c, &w);
  for (const Case& k : cases) {
    w.sample_rate = k.sample_rate;
    synth_set_wave_frequency(engine, 3, 1, k.f);
    EXPECT_EQ(c.osc[1].player.increment, k.increment) << k.f;
    EXPECT_EQ(c.osc[1].player.playing, 1);
  }
  // Unlike the FM modulator's player, a wave player given frequency 0 stops. With no wave set, the
  // player is zeroed and stopped.
  synth_set_wave_frequency(engine, 3, 1, 0);
  EXPECT_EQ(c.osc[1].player.increment, 0u);
  EXPECT_EQ(c.osc[1].player.playing, 0);

  synth_set_wave(c, nullptr);
  c.osc[0].player.increment = 5;
  synth_set_wave_frequency(engine, 3, 0, 4186);
  EXPECT_EQ(c.osc[0].player.increment, 0u);
  EXPECT_EQ(c.osc[0].player.playing, 0);
}

TEST_F(PitchTest, SetWaveArmsAllPlayersAndOffsetMovesThem) {
  WaveEntry w = make_wave(std::vector<int16_t>(1000));
  SynthChannel& c = ch(0);
  for (SynthOscillator& o : c.osc) o.player = WavePlayer{1, 0, pos(7), 0x4000};
  synth_set_wave(c, &w);
  for (const SynthOscillator& o : c.osc) {
    EXPECT_EQ(o.player.playing, 1);
    EXPECT_EQ(o.player.position, 0);
    EXPECT_EQ(o.player.increment, 0u);
    EXPECT_EQ(o.player.direction, 0u);
  }
  c.osc[1].player.direction = 1;
  c.osc[1].player.increment = 0x4000;
  // The offset is a fraction of the wave length out of 0x1000. Here 0x800 is half of 1000 samples,
  // which is 500 x 0x10000 = 1000 x 0x8000. Direction and increment are kept.
  synth_set_wave_offset(c, 0x800);
  for (const SynthOscillator& o : c.osc) EXPECT_EQ(o.player.position, int64_t{1000} * 0x8000);
  EXPECT_EQ(c.osc[1].player.direction, 1u);
  EXPECT_EQ(c.osc[1].player.increment, 0x4000u);
  synth_set_wave_offset(c, 0xFFF);
  EXPECT_EQ(c.osc[2].player.position, (int64_t{1000} << 16) * 0xFFF >> 12);

  SynthChannel& bare = ch(1);
  bare.osc[0].player.position = pos(3);
  // A channel with no wave ignores the offset.
  synth_set_wave_offset(bare, 0x800);
  EXPECT_EQ(bare.osc[0].player.position, pos(3));
}

TEST_F(PitchTest, BuzzFrequencySetsTheSweepSpeed) {
  synth_set_buzz_frequency(engine, 2, 4186);
  EXPECT_EQ(ch(2).envelope.delta, 99531u);
  synth_set_buzz_frequency(engine, 2, 0);
  EXPECT_EQ(ch(2).envelope.delta, 0u);
}

// The gains hold the sum of squares near 2048^2: the centre gives 1448 on each side, and 32 gives
// 1892^2 + 783^2. Pans above 128 clamp to 128, except 0x140, which is stored as 64 (its low byte).
TEST_F(PitchTest, PanGains) {
  struct Case {
    uint32_t pan;
    uint8_t stored;
    int32_t left, right;
  } cases[] = {{0, 0, 2048, 0},       {1, 1, 2047, 25},     {32, 32, 1892, 783}, {63, 63, 1465, 1430},
               {64, 64, 1448, 1448},  {96, 96, 783, 1892},  {128, 128, 0, 2048}, {200, 128, 0, 2048},
               {0x140, 64, 1448, 1448}};
  for (const Case& k : cases) {
    synth_set_pan(engine, 1, k.pan);
    EXPECT_EQ(ch(1).pan, k.stored) << k.pan;
    EXPECT_EQ(ch(1).gain_left, k.left) << k.pan;
    EXPECT_EQ(ch(1).gain_right, k.right) << k.pan;
  }
}

TEST_F(PitchTest, SamePanTwiceComputesTheGainsOnce) {
  // The fixture starts each channel at centre pan 64. Setting the same pan again skips the
  // recompute, so the altered gain_left survives until the pan changes.
  EXPECT_EQ(ch(0).pan, 64);
  ch(0).gain_left = 1;
  synth_set_pan(engine, 0, 64);
  EXPECT_EQ(ch(0).gain_left, 1);
  synth_set_pan(engine, 0, 65);
  EXPECT_NE(ch(0).gain_left, 1);
}

}  // namespace
}  // namespace qev::test
