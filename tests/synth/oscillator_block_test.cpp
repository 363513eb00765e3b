// Oscillators rendered a run of frames ahead give, frame for frame, what the
// frame-by-frame render gives, and end in the same state.
#include <gtest/gtest.h>

#include <vector>

#include "synth/envelope.h"
#include "synth/fm.h"
#include "synth/oscillator.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

using OscillatorBlockTest = SynthTest;

// Compares the oscillator state that carries from frame to frame: the sync output and, for each of
// the three oscillators, its phase and noise register. flags only labels the failures.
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
    // The low four bits pick the waveform flags directly and bit 4 adds CHN_SHORT_NOISE, so the 32
    // values cover every combination of both.
    const uint32_t waveform = (flags & 0xF) | ((flags & 0x10) ? CHN_SHORT_NOISE : 0);
    SynthChannel& frame_by_frame = ch(0);
    frame_by_frame = SynthChannel{};
    frame_by_frame.flags = waveform;
    frame_by_frame.pulse_width = 0x5A0;
    // Steps below and above half a noise clock (2^19).
    const uint32_t increments[3] = {41943 + 977 * flags, flags % 3 == 0 ? 0u : 400000u,
                                    flags % 2 ? 0u : (flags % 4 == 0 ? 700001u : 123457u)};
    // The first oscillator always runs, at 41943 up to 72230. The second stops when flags is a
    // multiple of 3. The third stops for odd flags, runs at 700001 (above 2^19) for multiples of 4
    // and at 123457 otherwise.
    for (int j = 0; j < 3; ++j) {
      frame_by_frame.osc[j].increment = increments[j];
      // Each oscillator gets a distinct start phase, masked to the 24-bit cycle.
      frame_by_frame.osc[j].phase = 0x1234 * (j + 1) * (flags + 1) & 0xFFFFFF;
      frame_by_frame.osc[j].noise = OSC_NOISE_SEED;
    }
    // Copies the channel so both paths start from identical state.
    SynthChannel ahead = frame_by_frame;

    std::vector<int32_t> expected;
    for (int k = 0; k < 300; ++k) expected.push_back(synth_osc_render(engine, frame_by_frame, 0));
    std::vector<int32_t> actual(300);
    // The 300 frames are split into 256 then 44, so the second call must pick up exactly where the
    // first left off.
    ASSERT_TRUE(synth_osc_render_block(engine, ahead, actual.data(), 256));
    ASSERT_TRUE(synth_osc_render_block(engine, ahead, actual.data() + 256, 44));
    EXPECT_EQ(actual, expected) << "flags " << flags;
    expect_same_state(ahead, frame_by_frame, flags);
  }
}

TEST_F(OscillatorBlockTest, FmModulatorRunsAheadWithItsCarriers) {
  // Triangle modulator with feedback through its attack and decay, at a
  // slow and at a fast carrier (the second crosses noise clocks per step).
  for (const uint32_t increment : {52000u, 610000u}) {
    SynthChannel& frame_by_frame = ch(0);
    frame_by_frame = SynthChannel{};
    frame_by_frame.flags = CHN_SAW | CHN_PULSE | CHN_FM;
    frame_by_frame.pulse_width = 0x300;
    frame_by_frame.osc[0].increment = increment;
    frame_by_frame.osc[2].increment = 31111;
    FmOperator& op = frame_by_frame.fm;
    op.increment = 77777;
    op.feedback = 3;
    // The modulator envelope starts in the attack state, so its gain keeps changing across the 300
    // frames instead of holding one displacement.
    op.envelope = SynthEnvelope{100, 0, synth_env_rate(engine, 2), ENV_ATTACK, 2, 6, 40, 3};
    SynthChannel ahead = frame_by_frame;

    std::vector<int32_t> expected;
    for (int k = 0; k < 300; ++k) {
      // Order matters here. Each frame is rendered with the offset from the modulator's current
      // output, and only then is the modulator stepped. The block render must therefore displace
      // each frame by the output of the previous step.
      expected.push_back(synth_osc_render(engine, frame_by_frame, synth_fm_phase_offset(engine, frame_by_frame.fm, 0)));
      synth_fm_update(engine, frame_by_frame.fm);
    }
    std::vector<int32_t> actual(300);
    ASSERT_TRUE(synth_osc_render_block(engine, ahead, actual.data(), 256));
    ASSERT_TRUE(synth_osc_render_block(engine, ahead, actual.data() + 256, 44));
    EXPECT_EQ(actual, expected) << increment;
    expect_same_state(ahead, frame_by_frame, increment);
    // Besides the carrier state, the modulator's last output and envelope level must match, so
    // that later blocks continue alike.
    EXPECT_EQ(ahead.fm.output, frame_by_frame.fm.output);
    EXPECT_EQ(ahead.fm.envelope.level, frame_by_frame.fm.envelope.level);
  }
}

TEST_F(OscillatorBlockTest, FmWaveModulatorRunsAsFrameByFrame) {
  // A wave modulator's run, its outputs kept or not, against its step frame
  // by frame: with and without feedback, through its attack and decay or
  // held, interpolated or not, turning in a ping-pong loop, a loop longer
  // than the data (reads past the data give 0), a one-shot that stops.
  std::vector<int16_t> tone(300);
  // A fixed tone: (i * 211) % 1000 spans 0..999, and times 61 minus 30000 that gives
  // -30000..30939, inside the int16 range.
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i * 211) % 1000 * 61 - 30000);
  const struct Case {
    uint32_t flags, loop_begin, loop_end, length;
    uint32_t increment, direction;
    int64_t start;
    uint8_t feedback, state;
  } cases[] = {
      {WAVE_LOOP, 100, 300, 300, 70000, 0, pos(250), 0, ENV_ATTACK},
      {WAVE_LOOP | WAVE_NO_INTERP, 0, 290, 300, 123456, 0, pos(10), 7, ENV_ATTACK},
      {WAVE_LOOP | WAVE_PINGPONG, 20, 60, 300, 333333, 1, pos(50), 3, ENV_SUSTAIN},
      {WAVE_LOOP | WAVE_PINGPONG | WAVE_NO_INTERP, 0, 2, 300, 200000, 1, pos(1), 1, ENV_DECAY},
      {WAVE_LOOP, 0, 350, 400, 90000, 0, pos(280), 5, ENV_ATTACK},  // loop beyond the data
      {WAVE_LOOP, 50, 200, 300, 9000000, 1, pos(150), 2, ENV_ATTACK},
      {0, 0, 0, 300, 90000, 0, pos(200), 4, ENV_ATTACK},  // a one-shot stops; no loop reads 0
  };
  for (const bool keep : {true, false}) {
    for (const Case& t : cases) {
      WaveEntry w = make_wave(tone, t.flags, t.loop_begin, t.loop_end);
      // The case sets the wave's length itself. The row with length 400 over 300 samples reads
      // past the data.
      w.length = t.length;
      FmOperator frame_by_frame;
      frame_by_frame.fm_flags = FM_WAVE;
      synth_fm_set_wave(frame_by_frame, &w);
      // Direction, playing, start position and increment come from the case, and the player starts
      // out playing.
      frame_by_frame.player = WavePlayer{t.direction, 1, t.start, t.increment};
      frame_by_frame.increment = 77777;
      // 0x1000 below the end of the 24-bit cycle, so the first step with increment 77777 wraps the
      // phase.
      frame_by_frame.phase = 0xFFF000;
      frame_by_frame.feedback = t.feedback;
      frame_by_frame.envelope = SynthEnvelope{100, 0x700000, synth_env_rate(engine, 2), t.state, 2, 6, 20, 3};
      FmOperator ahead = frame_by_frame;

      std::vector<uint32_t> want_displacement, want_outputs;
      for (int k = 0; k < 300; ++k) {
        // The displacement and output are recorded before each step, which is what synth_fm_run
        // must write for that frame.
        want_displacement.push_back(synth_fm_phase_offset(engine, frame_by_frame, 0));
        want_outputs.push_back(frame_by_frame.output);
        synth_fm_update(engine, frame_by_frame);
      }
      std::vector<uint32_t> displacement(300), outputs(300);
      // With keep false no output array is passed, yet the displacements must still match.
      synth_fm_run(engine, ahead, displacement.data(), keep ? outputs.data() : nullptr, 256);
      synth_fm_run(engine, ahead, displacement.data() + 256, keep ? outputs.data() + 256 : nullptr, 44);
      EXPECT_EQ(displacement, want_displacement) << "flags " << t.flags << " keep " << keep;
      if (keep) EXPECT_EQ(outputs, want_outputs) << "flags " << t.flags;
      EXPECT_EQ(ahead.output, frame_by_frame.output) << "flags " << t.flags;
      EXPECT_EQ(ahead.previous2, frame_by_frame.previous2) << "flags " << t.flags;
      EXPECT_EQ(ahead.phase, frame_by_frame.phase) << "flags " << t.flags;
      EXPECT_EQ(ahead.gain, frame_by_frame.gain) << "flags " << t.flags;
      EXPECT_EQ(ahead.player.position, frame_by_frame.player.position) << "flags " << t.flags;
      EXPECT_EQ(ahead.player.direction, frame_by_frame.player.direction) << "flags " << t.flags;
      EXPECT_EQ(ahead.player.playing, frame_by_frame.player.playing) << "flags " << t.flags;
      EXPECT_EQ(ahead.envelope.level, frame_by_frame.envelope.level) << "flags " << t.flags;
      EXPECT_EQ(ahead.envelope.state, frame_by_frame.envelope.state) << "flags " << t.flags;
    }
  }
}

TEST_F(OscillatorBlockTest, GatedSquareRunsAheadAsFrameByFrame) {
  // Gate periods from a few passes (a test nearly every frame) to long holds;
  // every gate mix; a silent oscillator whose square still steps; the pulse
  // and the noise beside the square; with and without an FM modulator.
  struct Case {
    uint32_t flags;
    uint32_t control;
    uint32_t increments[3];
    // One gate period per oscillator, stored in lfsr_period.
    uint32_t periods[3];
  } cases[] = {
      {CHN_LFSR, 0, {52000, 0, 0}, {100, 0, 0}},
      {CHN_LFSR | CHN_PULSE, 1, {52000, 91000, 0}, {37, 161, 0}},
      {CHN_LFSR | CHN_PULSE, 2, {300000, 0, 77000}, {3, 5, 400}},
      {CHN_LFSR | CHN_NOISE, 8, {610000, 41000, 12345}, {64, 6, 1000}},
      {CHN_LFSR | CHN_SAW, 10, {0, 41000, 0}, {0, 250, 7}},
      {CHN_LFSR | CHN_TRIANGLE | CHN_FM, 0, {52000, 0, 99999}, {90, 0, 44}},
  };
  for (const Case& t : cases) {
    SynthChannel& frame_by_frame = ch(0);
    frame_by_frame = SynthChannel{};
    frame_by_frame.flags = t.flags;
    frame_by_frame.lfsr_control = t.control;
    frame_by_frame.pulse_width = 0x700;
    for (int j = 0; j < 3; ++j) {
      SynthOscillator& o = frame_by_frame.osc[j];
      synth_osc_reset(o);
      o.increment = t.increments[j];
      o.lfsr_period = t.periods[j];
      // The counters start at each oscillator's index, so the three gates test on different
      // passes.
      o.lfsr_counter = static_cast<uint32_t>(j);
    }
    frame_by_frame.fm.increment = 77777;
    frame_by_frame.fm.feedback = 2;
    frame_by_frame.fm.envelope = SynthEnvelope{100, 0, synth_env_rate(engine, 2), ENV_ATTACK, 2, 6, 40, 3};
    SynthChannel ahead = frame_by_frame;

    std::vector<int32_t> expected;
    for (int k = 0; k < 700; ++k) {
      // The FM offset and modulator step are applied only in the CHN_FM row, matching what the
      // block render does for that flag.
      const bool fm = (t.flags & CHN_FM) != 0;
      expected.push_back(
          synth_osc_render(engine, frame_by_frame, fm ? synth_fm_phase_offset(engine, frame_by_frame.fm, 0) : 0));
      if (fm) synth_fm_update(engine, frame_by_frame.fm);
    }
    std::vector<int32_t> actual(700);
    // Four blocks of 175 frames cover the 700 reference frames.
    for (int k = 0; k < 700; k += 175) ASSERT_TRUE(synth_osc_render_block(engine, ahead, actual.data() + k, 175));
    EXPECT_EQ(actual, expected) << "flags " << t.flags;
    expect_same_state(ahead, frame_by_frame, t.flags);
    // Compares the gate bit, gated output, counter and poly registers, none of which
    // expect_same_state covers.
    for (int j = 0; j < 3; ++j) {
      const SynthOscillator& a = ahead.osc[j];
      const SynthOscillator& b = frame_by_frame.osc[j];
      EXPECT_EQ(a.lfsr_bit, b.lfsr_bit) << "flags " << t.flags << " oscillator " << j;
      EXPECT_EQ(a.lfsr_out, b.lfsr_out) << "flags " << t.flags << " oscillator " << j;
      EXPECT_EQ(a.lfsr_bit, b.lfsr_bit) << "flags " << t.flags << " oscillator " << j;
      EXPECT_EQ(a.lfsr_counter, b.lfsr_counter) << "flags " << t.flags << " oscillator " << j;
      EXPECT_EQ(a.poly4, b.poly4) << "flags " << t.flags << " oscillator " << j;
      EXPECT_EQ(a.poly5, b.poly5) << "flags " << t.flags << " oscillator " << j;
      EXPECT_EQ(a.poly17, b.poly17) << "flags " << t.flags << " oscillator " << j;
    }
  }
}

TEST_F(OscillatorBlockTest, SilentSquaresKeepTheirStateBlockByBlock) {
  // Oscillators never given a pitch (period 0) or of period 1 test their
  // gate on every pass; they are never heard, so their state is compared
  // after every block.
  for (uint32_t control : {1u, 3u, 9u, 0u, 2u, 8u}) {
    SynthChannel& frame_by_frame = ch(0);
    frame_by_frame = SynthChannel{};
    frame_by_frame.flags = CHN_LFSR | CHN_PULSE;
    frame_by_frame.lfsr_control = static_cast<uint8_t>(control);
    for (int j = 0; j < 3; ++j) synth_osc_reset(frame_by_frame.osc[j]);
    // Only oscillator 0 has a pitch. Oscillator 1 keeps period 0 and oscillator 2 has period 1,
    // both at zero increment.
    frame_by_frame.osc[0].increment = 52000;
    frame_by_frame.osc[0].lfsr_period = 37;
    frame_by_frame.osc[2].lfsr_period = 1;
    SynthChannel ahead = frame_by_frame;
    int32_t out[64];
    // Block sizes vary up to 64, the size of out, so the block boundaries fall at many points of
    // the gate periods.
    for (int32_t frames : {1, 3, 7, 20, 50, 2, 64, 5, 33}) {
      // The rendered values are discarded; only the state left behind is compared.
      for (int32_t k = 0; k < frames; ++k) synth_osc_render(engine, frame_by_frame, 0);
      ASSERT_TRUE(synth_osc_render_block(engine, ahead, out, frames));
      for (int j = 0; j < 3; ++j) {
        const SynthOscillator& a = ahead.osc[j];
        const SynthOscillator& b = frame_by_frame.osc[j];
        ASSERT_EQ(a.lfsr_bit, b.lfsr_bit) << "control " << control << " oscillator " << j;
        ASSERT_EQ(a.lfsr_out, b.lfsr_out) << "control " << control << " oscillator " << j;
        ASSERT_EQ(a.lfsr_counter, b.lfsr_counter) << "control " << control << " oscillator " << j;
      }
    }
  }
}

TEST_F(OscillatorBlockTest, ChannelsThatMustRunFrameByFrameAreRefused) {
  int32_t out[4];
  SynthChannel& c = ch(0);
  c.flags = CHN_SAW;
  // 0x1000000 is one past the end of the 24-bit cycle.
  c.osc[1].phase = 0x1000000;  // outside the cycle until its first step
  EXPECT_FALSE(synth_osc_render_block(engine, c, out, 4));
  c.osc[1].phase = 0;
  // Oversampling 3 is refused while 2 is accepted, so the block path depends on the oversample
  // setting.
  synth_set_oversample(engine, 3);
  EXPECT_FALSE(synth_osc_render_block(engine, c, out, 4));
  synth_set_oversample(engine, 2);
  EXPECT_TRUE(synth_osc_render_block(engine, c, out, 4));
  // A block longer than ENGINE_BLOCK_FRAMES is refused, even for a channel that is otherwise
  // accepted.
  EXPECT_FALSE(synth_osc_render_block(engine, c, out, ENGINE_BLOCK_FRAMES + 1));
}

}  // namespace
}  // namespace qev::test

namespace qev::test {
namespace {

// The oscillators of one output sample as the passes run them one step at a
// time, every step clocking all nine poly registers: the reference for the
// engine's four-pass gated square, which holds its registers and jumps them.
int32_t reference_render(SynthChannel& c, int passes) {
  const uint32_t flags = c.flags;
  // Bit 3 of lfsr_control chooses between the two 17-bit taps, 0x220 and 0x24000.
  const uint32_t tap17 = (c.lfsr_control & 8) ? 0x220u : 0x24000u;
  c.sync_out = 0;
  uint32_t sum = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (const SynthOscillator& o : c.osc) {
      // Only oscillators with a nonzero increment are summed, each as its wave minus the 0x8000
      // centre. The unsigned sum wraps into a signed total.
      if (o.increment != 0) sum += synth_osc_wave(flags, o.phase, c.pulse_width, o.noise, o.lfsr_out) - 0x8000u;
    }
    for (int j = 0; j < 3; ++j) {
      SynthOscillator& o = c.osc[j];
      const uint32_t old = o.phase;
      const uint32_t next = old + o.increment;
      // The carry into bit 24 of oscillator 0 records a wrap for sync.
      if (j == 0) c.sync_out |= next & 0x1000000;
      o.phase = next & 0xFFFFFF;
      // The noise register is clocked whenever bit 19 of the phase differs after the step.
      if ((old ^ o.phase) & 0x80000) o.noise = synth_osc_clock_noise(o.noise, (flags & CHN_SHORT_NOISE) != 0);
      // lfsr_out takes the gate bit as it was before this step's toggle, so the heard square lags
      // the bit by one step.
      o.lfsr_out = (o.lfsr_bit & 1) ? 0xFFFFu : 0u;
      // With period 0 or 1 the counter is always at or above it, so the gate is tested every step.
      // With period 37 the counter restarts at 0, is raised to 1 just after, and reaches 37 again
      // 37 steps later.
      if (o.lfsr_counter >= o.lfsr_period) {
        o.lfsr_counter = 0;
        uint32_t gate = o.poly5;
        // Low control bits 0 gate poly5 with poly17, and 2 gate it with poly4. Values 1 and 3 use
        // poly5 alone.
        if ((c.lfsr_control & 3) == 0) gate &= o.poly17;
        if ((c.lfsr_control & 3) == 2) gate &= o.poly4;
        o.lfsr_bit ^= gate & 1;
      }
      o.lfsr_counter += 1;
      // This sits inside the per-oscillator loop, so each of the three steps clocks every
      // register: 4 passes x 3 steps gives 12 clocks of each register per output sample.
      for (SynthOscillator& p : c.osc) {
        p.poly4 = synth_osc_clock_poly(p.poly4, 0x18);
        p.poly5 = synth_osc_clock_poly(p.poly5, 0x28);
        p.poly17 = synth_osc_clock_poly(p.poly17, tap17);
      }
    }
  }
  // The arithmetic shift by 2 divides the four-pass sum by four.
  return static_cast<int32_t>(sum) >> 2;
}

TEST_F(OscillatorBlockTest, GatedSquareAtFourPassesMatchesStepByStep) {
  const uint32_t controls[] = {0, 1, 2, 3, 8, 10};
  const uint32_t periods[] = {0, 1, 3, 4, 5, 37, 100};
  for (uint32_t control : controls) {
    for (uint32_t period : periods) {
      SynthChannel& c = ch(0);
      c = SynthChannel{};
      // Odd periods add the pulse, and control 3 adds noise beside the gated square.
      c.flags = CHN_LFSR | (period % 2 ? CHN_PULSE : 0) | (control == 3 ? CHN_NOISE : 0);
      c.lfsr_control = control;
      c.pulse_width = 0x300;
      // At period 5 the second oscillator has no pitch, and the third never has one.
      const uint32_t increments[3] = {41943, period == 5 ? 0u : 300001u, 0};
      for (int j = 0; j < 3; ++j) {
        SynthOscillator& o = c.osc[static_cast<size_t>(j)];
        o.increment = increments[j];
        o.noise = OSC_NOISE_SEED;
        // The poly registers are seeded with 1, 2 and 3, so none starts at zero and no two are
        // alike.
        o.poly4 = o.poly5 = o.poly17 = 1 + static_cast<uint32_t>(j);
        // The gate periods are period, period + 1 and period + 2.
        o.lfsr_period = period + static_cast<uint32_t>(j);
        o.lfsr_bit = static_cast<uint32_t>(j & 1);
      }
      SynthChannel expected = c;
      for (int k = 0; k < 400; ++k) {
        const int32_t want = reference_render(expected, 4);
        // Every frame of synth_osc_render must equal four reference passes run on the copy.
        ASSERT_EQ(synth_osc_render(engine, c, 0), want) << "control " << control << " period " << period << " frame " << k;
      }
      for (int j = 0; j < 3; ++j) {
        const SynthOscillator& a = c.osc[static_cast<size_t>(j)];
        const SynthOscillator& b = expected.osc[static_cast<size_t>(j)];
        EXPECT_EQ(a.poly17, b.poly17);
        EXPECT_EQ(a.poly5, b.poly5);
        EXPECT_EQ(a.lfsr_counter, b.lfsr_counter);
        EXPECT_EQ(a.lfsr_bit, b.lfsr_bit);
        EXPECT_EQ(a.phase, b.phase);
      }
      // The sync output of the last frame must agree as well.
      EXPECT_EQ(c.sync_out, expected.sync_out);
    }
  }
}

}  // namespace
}  // namespace qev::test
