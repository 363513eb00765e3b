#include <gtest/gtest.h>

#include <vector>

#include "synth/oscillator.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

using OscillatorTest = SynthTest;

TEST(OscillatorWave, TriangleRisesAndFallsOverOneCycle) {
  struct Case {
    uint32_t phase, value;
  } cases[] = {{0, 0},           {0x80, 1},          {0x400000, 0x8000}, {0x7FFFFF, 0xFFFF},
               {0x800000, 0xFFFF}, {0xC00000, 0x7FFF}, {0xFFFFFF, 0}};
  for (const Case& c : cases) EXPECT_EQ(synth_osc_triangle(c.phase), c.value) << std::hex << c.phase;
}

TEST(OscillatorWave, ComponentsCombineByBitwiseAnd) {
  struct Case {
    uint32_t flags, phase, pulse_width, noise, lfsr_out, value;
  } cases[] = {
      // Nothing selected (other channel bits do not count): the zero line.
      {0, 0x123456, 0x400, 0x1234, 0xFFFF, 0x8000},
      {CHN_SYNC | CHN_ACTIVE | CHN_WAVE | CHN_FM, 0x123456, 0x400, 0x1234, 0xFFFF, 0x8000},
      {CHN_SAW, 0x300000, 0x400, 0, 0, 0x3000},
      {CHN_TRIANGLE, 0x300000, 0x400, 0, 0, 0x6000},
      {CHN_SAW | CHN_TRIANGLE, 0x300000, 0x400, 0, 0, 0x2000},
      {CHN_NOISE, 0, 0, 0xF31782CE, 0, 0x82CE},
      {CHN_NOISE | CHN_SAW, 0xFF0000, 0, 0x1234F0F0, 0, 0xF000},
      {CHN_LFSR, 0x5, 0, 0, 0xFFFF, 0xFFFF},
      {CHN_LFSR | CHN_SAW, 0x123400, 0, 0, 0, 0},
      // Pulse: high from (width << 4) on; width 0 is always high, 0x1000 never.
      {CHN_PULSE, 0x3FFFFF, 0x400, 0, 0, 0},
      {CHN_PULSE, 0x400000, 0x400, 0, 0, 0xFFFF},
      {CHN_PULSE, 0, 0, 0, 0, 0xFFFF},
      {CHN_PULSE, 0xFFFFFF, 0x1000, 0, 0, 0},
      {CHN_PULSE | CHN_SAW, 0x500000, 0x400, 0, 0, 0x5000},
      {CHN_PULSE | CHN_SAW | CHN_TRIANGLE | CHN_NOISE, 0x100000, 0x400, 0xFFFF, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(synth_osc_wave(c.flags, c.phase, c.pulse_width, c.noise, c.lfsr_out), c.value)
        << std::hex << c.flags << " " << c.phase;
  }
}

// Clocks a register from its start state until it returns to a state seen
// before; returns the length of the cycle it falls into.
uint32_t cycle_length(uint32_t start, uint32_t (*clock)(uint32_t), uint32_t state_space) {
  std::vector<uint32_t> seen(state_space, 0);
  uint32_t s = start;
  for (uint32_t n = 1;; ++n) {
    s = clock(s);
    if (s >= state_space) return 0;
    if (seen[s] != 0) return n - seen[s];
    seen[s] = n;
  }
}

TEST(OscillatorRegisters, CycleLengths) {
  EXPECT_EQ(cycle_length(1, [](uint32_t r) { return synth_osc_clock_poly(r, 0x18); }, 32), 21u);
  EXPECT_EQ(cycle_length(1, [](uint32_t r) { return synth_osc_clock_poly(r, 0x28); }, 64), 14u);
  EXPECT_EQ(cycle_length(1, [](uint32_t r) { return synth_osc_clock_poly(r, 0x24000); }, 1 << 18), 189u);
  EXPECT_EQ(cycle_length(1, [](uint32_t r) { return synth_osc_clock_poly(r, 0x220); }, 1 << 10), 62u);
  // The noise seed lies outside both ranges; the first clock masks it in.
  EXPECT_EQ(cycle_length(synth_osc_clock_noise(OSC_NOISE_SEED, true),
                         [](uint32_t r) { return synth_osc_clock_noise(r, true); }, 1 << 15),
            93u);
  EXPECT_EQ(cycle_length(synth_osc_clock_noise(OSC_NOISE_SEED, false),
                         [](uint32_t r) { return synth_osc_clock_noise(r, false); }, 1 << 23),
            (1u << 23) - 1);
}

TEST_F(OscillatorTest, RenderReturnsTheMeanOfThePasses) {
  SynthChannel& c = ch(0);
  c.flags = CHN_SAW;
  c.osc[0].increment = 41943;
  // Passes read saw 0, 163, 327, 491: (981 - 4 x 0x8000) >> 2 rounds down.
  EXPECT_EQ(synth_osc_render(engine, c, 0), -32523);
  EXPECT_EQ(c.osc[0].phase, 4u * 41943u);
  EXPECT_EQ(c.sync_out, 0u);

  // One pass: the value read is the phase from before the step.
  synth_set_oversample(engine, 0);
  c.osc[0].phase = 0x800000;
  EXPECT_EQ(synth_osc_render(engine, c, 0), 0);
  EXPECT_EQ(c.osc[0].phase, 0x800000u + 41943u);
}

TEST_F(OscillatorTest, SilentOscillatorsContributeNothingButPhasesOfOthersMove) {
  SynthChannel& c = ch(0);
  c.flags = 0;  // no component: each sounding oscillator gives the zero line
  c.osc[0].increment = 1000;
  c.osc[1].increment = 0;
  c.osc[1].phase = 0x123;
  EXPECT_EQ(synth_osc_render(engine, c, 0), 0);
  EXPECT_EQ(c.osc[1].phase, 0x123u);

  // Pulse width 0 is full scale; two sounding oscillators add up.
  c.flags = CHN_PULSE;
  c.pulse_width = 0;
  EXPECT_EQ(synth_osc_render(engine, c, 0), 0x7FFF);
  c.osc[2].increment = 1;
  EXPECT_EQ(synth_osc_render(engine, c, 0), 2 * 0x7FFF);
}

TEST_F(OscillatorTest, FmOffsetShiftsEveryOscillatorRead) {
  SynthChannel& c = ch(0);
  synth_set_oversample(engine, 0);
  c.flags = CHN_SAW;
  c.osc[0].increment = 1;
  c.osc[1].increment = 1;
  c.osc[1].phase = 0x100000;
  // Offsets wrap within the 24-bit cycle.
  EXPECT_EQ(synth_osc_render(engine, c, 0xF00000), (0xF000 - 0x8000) + (0x0000 - 0x8000));
}

TEST_F(OscillatorTest, SyncOutIsSetWhenOscillatorZeroWrapsInAnyPass) {
  SynthChannel& c = ch(0);
  c.osc[0].increment = 0x100000;
  c.osc[1].increment = 0x800000;  // wraps every other pass, never counts
  c.osc[0].phase = 0xD00000;
  synth_osc_render(engine, c, 0);  // 0xD0.., 0xE0.., 0xF0.., 0x00.. : wraps in the last pass
  EXPECT_EQ(c.sync_out, 0x1000000u);
  EXPECT_EQ(c.osc[0].phase, 0x100000u);
  synth_osc_render(engine, c, 0);
  EXPECT_EQ(c.sync_out, 0u);
}

TEST_F(OscillatorTest, NoiseClocksOnPhaseBit19AndShortNoiseStaysBelow0x8000) {
  SynthChannel& c = ch(0);
  synth_set_oversample(engine, 0);
  c.flags = CHN_NOISE;
  c.osc[0].increment = 0x40000;  // bit 19 changes every other pass
  // The first pass reads the seed.
  EXPECT_EQ(synth_osc_render(engine, c, 0), 0x82CE - 0x8000);
  EXPECT_EQ(c.osc[0].noise, OSC_NOISE_SEED);
  synth_osc_render(engine, c, 0);
  EXPECT_EQ(c.osc[0].noise, synth_osc_clock_noise(OSC_NOISE_SEED, false));

  c.flags = CHN_NOISE | CHN_SHORT_NOISE;
  c.osc[0].noise = OSC_NOISE_SEED;
  int64_t total = 0;
  for (int i = 0; i < 4000; ++i) {
    int32_t v = synth_osc_render(engine, c, 0);
    if (i >= 2) {
      EXPECT_LT(v, 0);
      total += v;
    }
  }
  EXPECT_LT(total, 0);
}

TEST_F(OscillatorTest, GatedSquareGateFollowsControlBits) {
  // One pass, oscillator 0's gate test sees its registers before any clock
  // of this pass: poly5 = 1 lets the toggle through unless the partner
  // register is even.
  struct Case {
    uint32_t control, poly4, poly17;
    uint32_t toggled;
  } cases[] = {{0, 1, 2, 0}, {0, 2, 3, 1}, {1, 2, 2, 1}, {2, 2, 3, 0}, {2, 3, 2, 1}, {3, 2, 2, 1}};
  synth_set_oversample(engine, 0);
  for (const Case& k : cases) {
    SynthChannel& c = ch(0);
    c = SynthChannel{};
    c.flags = CHN_LFSR;
    c.lfsr_control = k.control;
    c.osc[0].poly5 = 1;
    c.osc[0].poly4 = k.poly4;
    c.osc[0].poly17 = k.poly17;
    c.osc[0].lfsr_period = 0;
    synth_osc_render(engine, c, 0);
    EXPECT_EQ(c.osc[0].lfsr_bit, k.toggled) << k.control << " " << k.poly4 << " " << k.poly17;
    EXPECT_EQ(c.osc[0].lfsr_out, 0u);  // shows the state from before the toggle
    EXPECT_EQ(c.osc[0].lfsr_counter, 1u);
  }
}

TEST_F(OscillatorTest, GatedSquareClocksAllRegistersThreeTimesPerPass) {
  struct Case {
    uint32_t control, poly17_after;
  } cases[] = {{0, 0x9000}, {8, 0x88}};
  synth_set_oversample(engine, 0);
  for (const Case& k : cases) {
    SynthChannel& c = ch(0);
    c = SynthChannel{};
    c.flags = CHN_LFSR;
    c.lfsr_control = k.control;
    for (SynthOscillator& o : c.osc) {
      o.poly4 = o.poly5 = o.poly17 = 1;
      o.lfsr_period = 100;
    }
    synth_osc_render(engine, c, 0);
    for (const SynthOscillator& o : c.osc) {
      EXPECT_EQ(o.poly17, k.poly17_after);
      EXPECT_EQ(o.poly4, synth_osc_clock_poly(synth_osc_clock_poly(synth_osc_clock_poly(1, 0x18), 0x18), 0x18));
      EXPECT_EQ(o.lfsr_counter, 1u);
    }
  }

  // Without the flag the gated square and its registers stand still.
  SynthChannel& c = ch(1);
  c.flags = CHN_SAW;
  c.osc[0].increment = 100;
  synth_osc_render(engine, c, 0);
  EXPECT_EQ(c.osc[0].poly4, 1u);
  EXPECT_EQ(c.osc[0].lfsr_counter, 0u);
}

TEST_F(OscillatorTest, GatedSquareOutputIsHeldBetweenGateTests) {
  SynthChannel& c = ch(0);
  c.flags = CHN_LFSR;
  c.lfsr_control = 1;  // poly5 alone
  c.osc[0].increment = 1;
  c.osc[0].lfsr_period = 3;
  c.osc[0].lfsr_bit = 1;
  synth_set_oversample(engine, 0);
  std::vector<uint32_t> bits;
  for (int i = 0; i < 12; ++i) {
    synth_osc_render(engine, c, 0);
    bits.push_back(c.osc[0].lfsr_out);
  }
  // The gate is tested on passes 4, 7, 10: every lfsr_period passes once the
  // counter has first counted up; each output shows the state before its pass.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bits[static_cast<size_t>(i)], 0xFFFFu) << i;
  EXPECT_EQ(bits[4], bits[5]);
  EXPECT_EQ(bits[5], bits[6]);
  EXPECT_EQ(bits[7], bits[8]);
  EXPECT_EQ(bits[8], bits[9]);
}

TEST_F(OscillatorTest, HardSyncRestartsChannelsWhoseSourceWrapped) {
  ch(0).sync_out = 0x1000000;
  ch(1).flags = CHN_SYNC;
  ch(1).sync_source = 0;
  ch(2).flags = CHN_SYNC;  // syncs to itself, which did not wrap
  ch(3).flags = 0;         // not syncing
  ch(3).sync_source = 0;
  for (int i = 1; i < 4; ++i) {
    for (SynthOscillator& o : ch(i).osc) {
      o.phase = 0x1234;
      o.noise = 5;
      o.increment = 77;
      o.poly4 = o.poly5 = o.poly17 = 9;
      o.lfsr_counter = 3;
      o.lfsr_bit = 1;
      o.player = WavePlayer{1, 1, pos(10), 0x8000};
    }
  }
  synth_osc_sync(engine);
  for (const SynthOscillator& o : ch(1).osc) {
    EXPECT_EQ(o.phase, 0u);
    EXPECT_EQ(o.noise, OSC_NOISE_SEED);
    EXPECT_EQ(o.poly4, 1u);
    EXPECT_EQ(o.poly17, 1u);
    EXPECT_EQ(o.lfsr_counter, 0u);
    EXPECT_EQ(o.increment, 77u);
    EXPECT_EQ(o.lfsr_bit, 1u);
    EXPECT_EQ(o.player.direction, 0u);
    EXPECT_EQ(o.player.position, 0);
    EXPECT_EQ(o.player.playing, 1);
    EXPECT_EQ(o.player.increment, 0x8000u);
  }
  EXPECT_EQ(ch(2).osc[0].phase, 0x1234u);
  EXPECT_EQ(ch(3).osc[0].phase, 0x1234u);

  // A source beyond the mixed channels never wrapped.
  ch(1).sync_source = 200;
  ch(1).osc[0].phase = 0x1234;
  synth_osc_sync(engine);
  EXPECT_EQ(ch(1).osc[0].phase, 0x1234u);
}

TEST(OscillatorRing, ModulatorIsAUnipolarGain) {
  struct Case {
    int32_t modulator, carrier, out;
  } cases[] = {
      {-0x8000, 32767, 0},
      {0, 32767, 16383},
      {0, -32767, -16383},
      {0x7FFF, 0x7FFF, 32766},
      // Several oscillators and wave samples: the product leaves 32 bits.
      {4 * 0x7FFF, 3 * 0x7FFF, 245746},
  };
  for (const Case& k : cases) EXPECT_EQ(synth_ring_mod(k.modulator, k.carrier), k.out) << k.modulator;
}

// The run form, in both copies, against the frame form: products of either
// sign, exact multiples of 0x10000 and not, words at the ends of 32 bits
// (where the lifted modulator leaves them), and a run that is not a whole
// number of vector widths.
TEST(OscillatorRing, RunMatchesFrameByFrame) {
  const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, -0x10000, -0x8001,    -0x8000,    -1,       0,
                           1,         0x7FFF,        0x10000,  0x7FFF7FFF, 0x7FFF8000, INT32_MAX};
  std::vector<int32_t> modulator, carrier;
  uint32_t r = 12345;
  for (int32_t k = 0; k < 251; ++k) {
    r = r * 1664525u + 1013904223u;
    modulator.push_back(k < 13 * 13 ? edges[k % 13] : static_cast<int32_t>(r));
    r = r * 1664525u + 1013904223u;
    carrier.push_back(k < 13 * 13 ? edges[k / 13] : static_cast<int32_t>(r) >> (r % 17));
  }
  std::vector<int32_t> want;
  for (size_t k = 0; k < modulator.size(); ++k) want.push_back(synth_ring_mod(modulator[k], carrier[k]));
  for (const bool wide : {true, false}) {
    wide_set_vectors(wide);
    std::vector<int32_t> got(modulator.size());
    synth_ring_run(modulator.data(), carrier.data(), got.data(), static_cast<int32_t>(got.size()));
    EXPECT_EQ(got, want) << "wide " << wide;
  }
  wide_set_vectors(true);
}

TEST(OscillatorWaveform, SetWaveformReplacesOnlyTheWaveformGroup) {
  SynthChannel c;
  c.flags = CHN_ACTIVE | CHN_SAW | CHN_WAVE | CHN_FM | CHN_SYNC;
  synth_set_waveform(c, CHN_PULSE | CHN_LFSR | CHN_FILTER | CHN_BUZZ);
  EXPECT_EQ(c.flags, CHN_ACTIVE | CHN_FM | CHN_SYNC | CHN_PULSE | CHN_LFSR);
}

}  // namespace
}  // namespace qev::test
