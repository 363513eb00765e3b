/*
 * Unit tests for the FM modulator operator. synth_fm_update steps an operator once: it advances
 * its envelope, gain and phase or wave player, then computes an output centred on 0x8000 for the
 * triangle or 0x10000 for a wave, shifting the last output into previous and previous2 for
 * feedback. synth_fm_phase_offset and synth_fm_wave_position turn that output into a displacement
 * of a carrier's phase or of a wave read position. synth_fm_set_wave attaches a wave to an
 * operator.
 */
#include <gtest/gtest.h>

#include "synth/fm.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

using FmTest = SynthTest;

// Local value of the operator flag that makes the modulator read its wave instead of the triangle.
constexpr uint32_t FM_WAVE_FLAG = 0x1000;

// An operator whose envelope holds at the peak with the given depth.
FmOperator held(uint8_t depth) {
  // At level 0xFF0000 in sustain, a depth of 128 gives a gain of 1016 and a depth of 0 gives a
  // gain of 0, as the tests below show.
  FmOperator op;
  op.envelope.state = ENV_SUSTAIN;
  op.envelope.level = 0xFF0000;
  op.envelope.volume = depth;
  return op;
}

TEST_F(FmTest, TriangleModulatorScalesByEnvelopeAndDepth) {
  FmOperator op = held(128);
  // One step short of 0x3F0000, so a single update with increment 0x1000 lands exactly there.
  op.phase = 0x3F0000 - 0x1000;
  op.increment = 0x1000;
  synth_fm_update(engine, op);
  EXPECT_EQ(op.gain, 1016);
  EXPECT_EQ(op.phase, 0x3F0000u);
  // Triangle 0x7E00 x 1016 >> 16 = 500.
  EXPECT_EQ(op.output, 0x8000u + 500u);
  EXPECT_EQ(op.previous, op.output);

  synth_fm_update(engine, op);
  EXPECT_EQ(op.previous2, 0x8000u + 500u);
}

TEST_F(FmTest, DepthZeroGivesTheCentreAndNoDisplacement) {
  FmOperator tri = held(0);
  tri.increment = 0x12345;
  synth_fm_update(engine, tri);
  EXPECT_EQ(tri.gain, 0);
  EXPECT_EQ(tri.output, 0x8000u);
  EXPECT_EQ(synth_fm_phase_offset(engine, tri, 0), 0u);

  WaveEntry w = make_wave({1000, 2000, 3000, 4000}, WAVE_LOOP, 0, 4);
  FmOperator wav = held(0);
  wav.fm_flags = FM_WAVE_FLAG;
  synth_fm_set_wave(wav, &w);
  synth_fm_update(engine, wav);
  // A wave modulator's centre is 0x10000, where the triangle's is 0x8000. With no gain, each sits
  // at its centre.
  EXPECT_EQ(wav.output, 0x10000u);
  EXPECT_EQ(synth_fm_phase_offset(engine, wav, 0), 0u);
  // pos(1.5) comes back unchanged because there is no displacement.
  EXPECT_EQ(synth_fm_wave_position(engine, wav, &w, pos(1.5)), pos(1.5));
}

TEST_F(FmTest, FeedbackBendsTheReadButNotThePhase) {
  struct Case {
    uint8_t feedback;
    uint32_t previous, previous2;
    uint32_t output;
  } cases[] = {
      {0, 1, 1, 0x8000 + 500},  // off: the triangle of 0x3F0000
      {7, 1, 1, 0x8000 + 508},  // divisor 1: fb x 2^16 = 0x10000 reaches 0x400000
      {7, 0, 3, 0x8000 + 508},  // the mean of the last two outputs
      {6, 1, 1, 0x8000 + 504},  // divisor 2: 0x8000
      {15, 1, 1, 0x8000 + 508}, // only feedback indexes 0..7 exist
  };
  // Each row starts at the triangle's 0x3F0000 with a zero increment. Any change in output
  // therefore comes from feedback alone, and the phase must stay put.
  for (const Case& k : cases) {
    FmOperator op = held(128);
    op.phase = 0x3F0000;
    op.feedback = k.feedback;
    op.previous = k.previous;
    op.previous2 = k.previous2;
    synth_fm_update(engine, op);
    EXPECT_EQ(op.output, k.output) << int(k.feedback);
    EXPECT_EQ(op.phase, 0x3F0000u);
    EXPECT_EQ(op.previous2, k.previous);
  }
}

TEST_F(FmTest, WaveModulatorReadsInsideItsLoop) {
  // The loop covers the first four samples. With gain 1016, 32767 gives +1015 and -32768 gives
  // -1016 around 0x10000, and position 6 modulo 4 is 2, the -32768 sample.
  WaveEntry w = make_wave({0, 32767, -32768, 100, 5, 6, 7, 8}, 0, 0, 4);
  struct Case {
    const char* name;
    int64_t position;
    uint8_t feedback;
    uint32_t previous;
    uint32_t output;
  } cases[] = {
      {"full scale", pos(1), 0, 0, 0x10000 + 1015},
      {"negative full scale", pos(2), 0, 0, 0x10000 - 1016},
      // Not looping, the player stopped past the loop: the read still wraps.
      {"reduced modulo the loop", pos(6), 0, 0, 0x10000 - 1016},
      // Feedback 7 moves the read by fb x L x 256 units: fb 64 is one whole sample.
      {"feedback", pos(1), 7, 64, 0x10000 - 1016},
  };
  for (const Case& k : cases) {
    FmOperator op = held(128);
    op.fm_flags = FM_WAVE_FLAG;
    op.feedback = k.feedback;
    op.previous = op.previous2 = k.previous;
    synth_fm_set_wave(op, &w);
    op.player.position = k.position;
    // With playing cleared, the expected outputs are those of the samples at the set positions.
    op.player.playing = 0;
    synth_fm_update(engine, op);
    EXPECT_EQ(op.output, k.output) << k.name;
  }

  // A modulator wave without a loop length is silent.
  WaveEntry flat = make_wave({32767, 32767}, 0, 1, 1);
  FmOperator op = held(128);
  op.fm_flags = FM_WAVE_FLAG;
  synth_fm_set_wave(op, &flat);
  synth_fm_update(engine, op);
  // The loop 1..1 has length zero, so the output is 0, not the wave centre 0x10000.
  EXPECT_EQ(op.output, 0u);
}

TEST_F(FmTest, WaveFlagWithoutWaveUsesTheTriangle) {
  FmOperator op = held(128);
  op.fm_flags = FM_WAVE_FLAG;
  op.phase = 0x400000;
  synth_fm_update(engine, op);
  // With no wave attached the flag has no effect. Phase 0x400000 reads the same 0x8000 + 508 as
  // the feedback rows that reach 0x400000.
  EXPECT_EQ(op.output, 0x8000u + 508u);
}

TEST_F(FmTest, ModulatorEnvelopeAndWavePlayerStepEachSample) {
  WaveEntry w = make_wave({1, 2, 3, 4, 5, 6, 7, 8}, WAVE_LOOP, 0, 8);
  FmOperator op;
  op.envelope.state = ENV_ATTACK;
  // From level 0, one attack step adds this delta, giving 0x10000.
  op.envelope.delta = 0x10000;
  op.envelope.volume = 128;
  op.fm_flags = FM_WAVE_FLAG;
  synth_fm_set_wave(op, &w);
  op.player.playing = 1;
  // The player steps once by its increment of 0x20000, which lands on pos(2).
  op.player.increment = 0x20000;
  synth_fm_update(engine, op);
  EXPECT_EQ(op.envelope.level, 0x10000u);
  EXPECT_EQ(op.gain, 4);  // linear attack: 1/256 of 1024
  EXPECT_EQ(op.player.position, pos(2));
}

TEST_F(FmTest, PhaseOffsetUsesTheLowSevenBitsOfTheOutput) {
  struct Case {
    uint32_t output, base, offset;
  } cases[] = {{0x8000, 0, 0}, {0x10000, 0, 0}, {0x8001, 0, 0x20000}, {64, 0, 0x800000}, {0x8000 + 64, 0x900000, 0x100000}};
  for (const Case& k : cases) {
    FmOperator op;
    op.output = k.output;
    EXPECT_EQ(synth_fm_phase_offset(engine, op, k.base), k.offset) << k.output;
  }
}

TEST_F(FmTest, WavePositionIsDisplacedAndReducedModuloTheLoop) {
  // A loop from 100 to 200, so 100 samples long, inside 300 samples of silence.
  WaveEntry w = make_wave(std::vector<int16_t>(300), WAVE_LOOP, 100, 200);
  struct Case {
    uint32_t output;
    int64_t position, result;
  } cases[] = {
      {0, pos(120), pos(20)},       // the whole position is reduced, not its distance from the begin
      {64, pos(120), pos(70)},      // 64 units: half a loop
      {128, pos(120.5), pos(20.5)}, // 128 units: one loop
  };
  for (const Case& k : cases) {
    FmOperator op;
    op.output = k.output;
    EXPECT_EQ(synth_fm_wave_position(engine, op, &w, k.position), k.result) << k.output;
  }
  WaveEntry noloop = make_wave(std::vector<int16_t>(300), 0, 50, 50);
  FmOperator op;
  op.output = 64;
  // Without the loop flag the position comes back unchanged, even with a displacement of 64.
  EXPECT_EQ(synth_fm_wave_position(engine, op, &noloop, pos(120)), pos(120));
}

TEST_F(FmTest, SetWaveRewindsRateAndDirectionOnly) {
  WaveEntry w = make_wave({1, 2, 3});
  FmOperator op;
  // The fields are direction, playing, position and increment, in that order, as the checks below
  // show.
  op.player = WavePlayer{1, 1, pos(2), 0x8000};
  synth_fm_set_wave(op, &w);
  EXPECT_EQ(op.wave, &w);
  EXPECT_EQ(op.player.increment, 0u);
  EXPECT_EQ(op.player.direction, 0u);
  EXPECT_EQ(op.player.playing, 1);
  EXPECT_EQ(op.player.position, pos(2));
}

}  // namespace
}  // namespace qev::test
