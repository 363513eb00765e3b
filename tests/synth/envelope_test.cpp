/*
 * Tests the envelope code on the fixture's engine and channels. synth_env_rate turns rate bytes
 * into per-sample deltas. synth_env_step moves an envelope through attack, decay, sustain and
 * release, or sweeps it as a saw or triangle on a buzz channel. synth_env_apply scales a sample by
 * level and volume, and synth_trigger starts or releases a channel's envelopes. Levels are 24-bit
 * fixed point with the envelope peak at 0xFF0000, and a sustain byte s sets the level s × 0x80000.
 */
#include <gtest/gtest.h>

#include "synth/envelope.h"
#include "synth/envelope_step.h"
#include "synth/trigger.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

using EnvelopeTest = SynthTest;

TEST_F(EnvelopeTest, RateBytesGiveLevelStepsPerSample) {
  struct Case {
    uint8_t rate;
    uint32_t delta;
  } cases[] = {{0, 8355840}, {1, 130560}, {2, 32640}, {16, 510}, {255, 2}};
  // The 44.1 kHz deltas follow 8355840 / (64 × rate²), truncated. Rate 16 gives 8355840 / 16384 =
  // 510, and rate 255 gives 8355840 / 4161600 = 2. Rate 0 gives the full 8355840, half the peak.
  for (const Case& c : cases) EXPECT_EQ(synth_env_rate(engine, c.rate), c.delta) << int(c.rate);

  // The inner quotient is taken before the sample rate scales it.
  SynthEngine half;
  // At half the sample rate each delta doubles: 261120 for rate 1 and 4 for rate 255.
  synth_init(half, 22050, 1);
  EXPECT_EQ(synth_env_rate(half, 1), 261120u);
  EXPECT_EQ(synth_env_rate(half, 255), 4u);
  synth_free(half);
}

TEST_F(EnvelopeTest, KeyOnRunsAttackDecayAndSustainThenReleaseEndsTheNote) {
  SynthChannel& c = ch(0);
  c.envelope = SynthEnvelope{};
  c.envelope.attack = 0;
  c.envelope.decay = 0;
  c.envelope.sustain = 16;
  // Attack and decay bytes of 0 step by 8355840 and a release byte of 1 by 130560; sustain 16 is
  // 16 × 0x80000 = 0x800000.
  c.envelope.release = 1;
  synth_trigger(engine, 0, 1);
  // The key-on steps once at once.
  EXPECT_EQ(c.envelope.state, ENV_ATTACK);
  EXPECT_EQ(c.envelope.level, 8355840u);
  EXPECT_TRUE(c.flags & CHN_ACTIVE);

  // The second attack step reaches 2 × 8355840 = 0xFF0000, the peak, so the state turns to decay
  // with the decay byte's delta.
  c.flags = synth_env_step(engine, c.flags, 0, c.envelope);
  EXPECT_EQ(c.envelope.state, ENV_DECAY);
  EXPECT_EQ(c.envelope.level, 0xFF0000u);
  EXPECT_EQ(c.envelope.delta, 8355840u);

  // 0xFF0000 is not above 0x800000 + delta: the decay lands on the sustain level.
  c.flags = synth_env_step(engine, c.flags, 0, c.envelope);
  EXPECT_EQ(c.envelope.state, ENV_SUSTAIN);
  EXPECT_EQ(c.envelope.level, 0x800000u);
  // Sustain holds its level however many steps follow.
  for (int i = 0; i < 1000; ++i) c.flags = synth_env_step(engine, c.flags, 0, c.envelope);
  EXPECT_EQ(c.envelope.level, 0x800000u);

  // Key-off switches to release and loads the release byte's delta.
  synth_trigger(engine, 0, 0);
  EXPECT_EQ(c.envelope.state, ENV_RELEASE);
  EXPECT_EQ(c.envelope.delta, 130560u);
  // 0x800000 = 64 x 130560 + 32768: 64 steps down, the 65th ends the note.
  for (int i = 0; i < 64; ++i) c.flags = synth_env_step(engine, c.flags, 0, c.envelope);
  EXPECT_EQ(c.envelope.level, 32768u);
  // The channel stays active until the step that finds the level no longer above the delta.
  EXPECT_TRUE(c.flags & CHN_ACTIVE);
  c.flags = synth_env_step(engine, c.flags, 0, c.envelope);
  EXPECT_EQ(c.envelope.state, ENV_DONE);
  EXPECT_EQ(c.envelope.level, 0u);
  EXPECT_FALSE(c.flags & CHN_ACTIVE);
}

TEST_F(EnvelopeTest, SustainZeroDecaysIntoReleaseAndGoesSilentWithoutKeyOff) {
  SynthEnvelope env;
  env.state = ENV_DECAY;
  env.level = 0xFF0000;
  env.delta = 8355840;
  uint32_t flags = CHN_ACTIVE;
  // 0xFF0000 − 8355840 = 8355840, which is still above the zero sustain level plus the delta.
  flags = synth_env_step(engine, flags, 0, env);
  EXPECT_EQ(env.level, 8355840u);
  flags = synth_env_step(engine, flags, 0, env);  // not above 0 + delta
  EXPECT_EQ(env.state, ENV_RELEASE);
  EXPECT_EQ(env.level, 0u);
  // With sustain 0 the note ends without a key-off, and clearing CHN_ACTIVE, the only flag set,
  // leaves 0.
  flags = synth_env_step(engine, flags, 0, env);
  EXPECT_EQ(env.state, ENV_DONE);
  EXPECT_EQ(flags, 0u);
}

TEST_F(EnvelopeTest, ReleaseEndsWhenDeltaReachesTheLevel) {
  struct Case {
    uint32_t level, delta;
    bool ends;
  } cases[] = {{1001, 1000, false}, {1000, 1000, true}, {999, 1000, true}};
  // A level equal to the delta ends the note; one above it does not.
  for (const Case& k : cases) {
    SynthEnvelope env;
    env.state = ENV_RELEASE;
    env.level = k.level;
    env.delta = k.delta;
    uint32_t flags = synth_env_step(engine, CHN_ACTIVE | CHN_SAW, 0, env);
    EXPECT_EQ(env.state, k.ends ? ENV_DONE : ENV_RELEASE) << k.level;
    // Ending the release clears only CHN_ACTIVE; CHN_SAW survives.
    EXPECT_EQ(flags, k.ends ? CHN_SAW : (CHN_ACTIVE | CHN_SAW)) << k.level;
  }
}

TEST_F(EnvelopeTest, EndingEnvelopeKeepsChannelActiveOnlyForDirectWave) {
  struct Case {
    uint32_t flags;
    bool active;
  } cases[] = {{CHN_WAVE | CHN_WAVE_DIRECT, true}, {CHN_WAVE, false}, {CHN_WAVE_DIRECT, false}, {0, false}};
  // Only a channel with both CHN_WAVE and CHN_WAVE_DIRECT stays active once its envelope is done;
  // either bit alone, or neither, leaves it inactive.
  for (const Case& k : cases) {
    SynthEnvelope env;
    env.state = ENV_RELEASE;
    uint32_t flags = synth_env_step(engine, k.flags | CHN_ACTIVE, 0, env);
    EXPECT_EQ((flags & CHN_ACTIVE) != 0, k.active) << k.flags;
    EXPECT_EQ(env.state, ENV_DONE);
  }
}

TEST_F(EnvelopeTest, SustainAboveThePeakEndsTheDecayThere) {
  SynthEnvelope env;
  env.state = ENV_DECAY;
  env.level = 0xFF0000;
  env.delta = 510;
  // Sustain 32 is 32 × 0x80000 = 0x1000000, above the 0xFF0000 peak, so the decay ends at once on
  // that level.
  env.sustain = 32;
  synth_env_step(engine, 0, 0, env);
  EXPECT_EQ(env.state, ENV_SUSTAIN);
  EXPECT_EQ(env.level, 0x1000000u);
  // The curve index wraps to 0: the sustain is silent.
  env.volume = 128;
  EXPECT_EQ(synth_env_apply(engine, 0, env, 30000), 0);
}

TEST_F(EnvelopeTest, ApplyScalesByLevelAndVolumeTruncatingTowardZero) {
  struct Case {
    uint32_t flags;
    uint8_t state;
    uint32_t level;
    uint8_t volume;
    int32_t in, out;
  } cases[] = {
      // Attack: linear in 1/256 steps.
      {0, ENV_ATTACK, 0x800000, 128, 1000, 500},
      {0, ENV_ATTACK, 0x800000, 128, -1001, -500},
      {0, ENV_ATTACK, 0x1000000, 128, 32767, 32767},
      {0, ENV_ATTACK, 0xFFFF, 128, 32767, 0},
      // Curved: the peak level is 65,025/65,536.
      {0, ENV_SUSTAIN, 0xFF0000, 128, 32767, 32511},
      {0, ENV_SUSTAIN, 0xFF0000, 64, 32767, 16255},
      {0, ENV_SUSTAIN, 0xFF0000, 64, -32767, -16255},
      {0, ENV_DONE, 0, 128, 32767, 0},
      {0, ENV_DECAY, 0xFF0000, 255, 200000, 395329},
      // Buzz: the level's top four bits pick a step of the volume table.
      {CHN_BUZZ, 0, 0xF00000, 128, 32767, 32766},
      {CHN_BUZZ, 1, 0x0FFFFF, 128, 32767, 0},
      {CHN_BUZZ, 0, 0x1000000, 128, 32767, 0},
      {CHN_BUZZ, 0, 0x700000, 128, -10000, -480},
      // Inputs beyond 16 bits need the wider product.
      {CHN_BUZZ, 0, 0xF00000, 255, 1000000, 1992125},
      {0, ENV_ATTACK, 0xFF0000, 255, 3000000, 5953216},
  };
  // Attack scales linearly by level / 0x1000000 and volume / 128, so 0x800000 at volume 128 halves
  // 1000 to 500 and -1001 truncates to -500. 0xFFFF is below one 1/256 step and gives 0. Other
  // states square level >> 16 over 65536: 0xFF0000 gives 32767 × 65025 / 65536 = 32511.
  for (const Case& k : cases) {
    SynthEnvelope env;
    env.state = k.state;
    env.level = k.level;
    env.volume = k.volume;
    EXPECT_EQ(synth_env_apply(engine, k.flags, env, k.in), k.out) << k.level << " " << k.in;
  }
}

TEST_F(EnvelopeTest, BuzzSweepsSawOrTriangle) {
  struct Case {
    uint8_t shape;
    uint8_t state;
    uint32_t level, delta;
    uint8_t next_state;
    uint32_t next_level;
  } cases[] = {
      {2, 0, 0xFFFF00, 0x200, 1, 0xFFFF00},  // rising, alternate: reflected at the top
      {0, 0, 0xFFFF00, 0x200, 0, 0x000100},  // rising saw wraps
      {3, 1, 0x000100, 0x200, 0, 0x000100},  // falling, alternate: reflected at 0
      {1, 1, 0x000100, 0x200, 1, 0xFFFF00},  // falling saw wraps
      {0, 1, 0x000300, 0x200, 1, 0x000100},
      {0, 1, 0x1000000, 0x200, 1, 0xFFFE00},  // first step after a falling restart
      {0, 2, 0x123, 0x200, 2, 0x123},
  };
  // State 0 rises, state 1 falls and state 2 holds. With shape bit 1 the sweep reflects at 0 and
  // 0x1000000 and flips state. Otherwise the level wraps modulo 0x1000000: 0xFFFF00 + 0x200
  // becomes 0x000100, and 0x100 − 0x200 becomes 0xFFFF00.
  for (const Case& k : cases) {
    SynthEnvelope env;
    env.state = k.state;
    env.level = k.level;
    env.delta = k.delta;
    uint32_t flags = synth_env_step(engine, CHN_BUZZ | CHN_ACTIVE, k.shape, env);
    // A buzz step leaves the flags as they were.
    EXPECT_EQ(flags, CHN_BUZZ | CHN_ACTIVE);
    EXPECT_EQ(env.state, k.next_state) << int(k.shape) << " " << k.level;
    EXPECT_EQ(env.level, k.next_level) << int(k.shape) << " " << k.level;
  }
}

TEST_F(EnvelopeTest, BuzzTriangleSweepCoversTheRangeBothWays) {
  SynthEnvelope env;
  env.delta = 0x30000;
  env.volume = 128;
  SynthChannel& c = ch(0);
  c.envelope = env;
  c.flags = CHN_BUZZ | CHN_RESTART;
  // Shape 3 with CHN_RESTART starts the sweep rising from level 0.
  synth_set_buzz_shape(c, 3);
  uint32_t top = 0;
  int turns = 0;
  uint8_t last = c.envelope.state;
  for (int i = 0; i < 180; ++i) {
    c.flags = synth_env_step(engine, c.flags, 3, c.envelope);
    if (c.envelope.level > top) top = c.envelope.level;
    if (c.envelope.state != last) ++turns;
    last = c.envelope.state;
    ASSERT_LE(c.envelope.level, 0xFFFFFFu);
  }
  // 85 × 0x30000 = 0xFF0000 lands on the top, and the next step overshoots and reflects to
  // 0xFE0000, falling. About 85 steps later it reflects at 0 and rises, giving two turns within
  // 180 steps.
  EXPECT_EQ(top, 0xFF0000u);
  EXPECT_EQ(turns, 2);
}

TEST_F(EnvelopeTest, BuzzShapeRestartsTheSweepOnlyWhenNotRunning) {
  struct Case {
    uint32_t flags;
    uint8_t state;
    uint8_t shape;
    uint8_t want_state;
    uint32_t want_level;
  } cases[] = {
      {CHN_BUZZ | CHN_RESTART, 1, 1, 0, 0},
      {CHN_BUZZ | CHN_RESTART, 0, 0, 1, 0x1000000},
      {CHN_BUZZ, ENV_SUSTAIN, 1, 0, 0},
      {CHN_BUZZ, ENV_DONE, 2, 1, 0x1000000},
      {CHN_BUZZ, 0, 2, 0, 0x345},  // running: only the shape changes
      {CHN_BUZZ, 1, 1, 1, 0x345},
      {CHN_BUZZ, ENV_RELEASE, 1, ENV_RELEASE, 0x345},
  };
  // CHN_RESTART forces a restart whatever the state; without it only a sustaining or finished
  // envelope restarts. Shape bit 0 chooses rising from 0 (state 0) or falling from 0x1000000
  // (state 1).
  for (const Case& k : cases) {
    SynthChannel c;
    c.flags = k.flags;
    c.envelope.state = k.state;
    c.envelope.level = 0x345;
    synth_set_buzz_shape(c, k.shape);
    // The shape is stored in every case, restart or not.
    EXPECT_EQ(c.buzz_shape, k.shape);
    EXPECT_EQ(c.envelope.state, k.want_state) << k.flags << " " << int(k.state);
    EXPECT_EQ(c.envelope.level, k.want_level) << k.flags << " " << int(k.state);
  }
}

TEST_F(EnvelopeTest, FallingSawStartsSilentThenRunsDownTheSteps) {
  SynthChannel& c = ch(0);
  c.flags = CHN_BUZZ | CHN_RESTART | CHN_ACTIVE;
  c.envelope.volume = 128;
  c.envelope.delta = 0x100000;  // one volume step per sample
  // Shape 0 with the restart flag starts falling from 0x1000000, whose top four bits within 24
  // bits are step 0.
  synth_set_buzz_shape(c, 0);
  std::vector<int32_t> out;
  for (int i = 0; i < 17; ++i) {
    out.push_back(synth_env_apply(engine, c.flags, c.envelope, 32767));
    c.flags = synth_env_step(engine, c.flags, c.buzz_shape, c.envelope);
  }
  // Each step removes one 0x100000 volume step, so 0xF00000 is step 15; after 16 steps the level
  // is 0, and step 0 is silent again.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 32766);   // step 15
  EXPECT_EQ(out[2], 21219);   // step 14
  EXPECT_EQ(out[16], 0);      // step 0 again
}

TEST_F(EnvelopeTest, KeyOnStartsBothEnvelopesAndRestartsOscillators) {
  SynthChannel& c = ch(1);
  c.flags = CHN_RESTART | CHN_SAW;
  c.envelope.attack = 1;
  c.fm.envelope.attack = 0;
  c.fm.start_level = 31;
  for (SynthOscillator& o : c.osc) {
    o.phase = 0x123456;
    o.poly4 = o.poly5 = o.poly17 = 7;
    o.lfsr_counter = 9;
    o.noise = 0x55;
    o.player.position = pos(3);
  }
  c.fm.phase = 0x777;
  c.fm.player.position = pos(5);
  synth_trigger(engine, 1, 0x101);  // only the low byte counts: key-on

  // Attack byte 1 gives a first step of 130560 from level 0.
  EXPECT_EQ(c.envelope.level, 130560u);
  // 31 << 19 plus one attack step passes the peak: the FM envelope decays.
  EXPECT_EQ(c.fm.envelope.state, ENV_DECAY);
  EXPECT_EQ(c.fm.envelope.level, 0xFF0000u);
  EXPECT_EQ(c.flags, CHN_RESTART | CHN_SAW | CHN_ACTIVE);
  // CHN_RESTART resets each oscillator's phase, sets the three poly counters to 1 and sets the
  // LFSR counter to 0.
  for (const SynthOscillator& o : c.osc) {
    EXPECT_EQ(o.phase, 0u);
    EXPECT_EQ(o.poly4, 1u);
    EXPECT_EQ(o.poly5, 1u);
    EXPECT_EQ(o.poly17, 1u);
    EXPECT_EQ(o.lfsr_counter, 0u);
    EXPECT_EQ(o.noise, 0x55u);               // the noise runs on
    EXPECT_EQ(o.player.position, pos(3));  // the wave players too
  }
  // The FM oscillator's phase and wave player restart as well.
  EXPECT_EQ(c.fm.phase, 0u);
  EXPECT_EQ(c.fm.player.position, 0);

  // Without the restart flag the oscillators run on.
  c.flags = CHN_SAW;
  c.osc[0].phase = 0x42;
  synth_trigger(engine, 1, 1);
  EXPECT_EQ(c.osc[0].phase, 0x42u);
}

TEST_F(EnvelopeTest, KeyOnOfBuzzChannelLeavesEnvelopesAlone) {
  SynthChannel& c = ch(0);
  c.flags = CHN_BUZZ;
  c.envelope.state = 1;
  c.envelope.level = 0x456789;
  c.fm.envelope.state = ENV_SUSTAIN;
  c.fm.envelope.level = 0x111;
  synth_trigger(engine, 0, 1);
  // A buzz key-on only sets CHN_ACTIVE; the sweep's state and level and the FM envelope keep their
  // values.
  EXPECT_EQ(c.envelope.state, 1);
  EXPECT_EQ(c.envelope.level, 0x456789u);
  EXPECT_EQ(c.fm.envelope.level, 0x111u);
  EXPECT_TRUE(c.flags & CHN_ACTIVE);

  // Key-off ends a buzz at the next sample.
  synth_trigger(engine, 0, 0);
  c.flags = synth_env_step(engine, c.flags, 0, c.envelope);
  EXPECT_FALSE(c.flags & CHN_ACTIVE);
  EXPECT_EQ(c.envelope.level, 0u);
}

TEST_F(EnvelopeTest, KeyOffReleasesBothEnvelopesAndEndsDirectWave) {
  SynthChannel& c = ch(0);
  c.flags = CHN_ACTIVE | CHN_WAVE | CHN_WAVE_DIRECT;
  c.envelope.state = ENV_SUSTAIN;
  c.envelope.release = 2;
  c.fm.envelope.state = ENV_DECAY;
  c.fm.envelope.release = 16;
  synth_trigger(engine, 0, 0x100);  // low byte 0: key-off
  // Key-off clears CHN_WAVE_DIRECT but leaves CHN_ACTIVE and CHN_WAVE set.
  EXPECT_EQ(c.flags, CHN_ACTIVE | CHN_WAVE);
  EXPECT_EQ(c.envelope.state, ENV_RELEASE);
  // Each envelope takes its own release byte: 2 gives 8355840 / 256 = 32640, and 16 gives 510.
  EXPECT_EQ(c.envelope.delta, 32640u);
  EXPECT_EQ(c.fm.envelope.state, ENV_RELEASE);
  EXPECT_EQ(c.fm.envelope.delta, 510u);
}

TEST_F(EnvelopeTest, TriggerOutsideTheChannelArrayDoesNothing) {
  synth_trigger(engine, -1, 1);
  synth_trigger(engine, 32, 1);
  synth_trigger(engine, 1000, 0);
  // The test passes as long as none of these out-of-range indices faults.
  SUCCEED();
}

}  // namespace
}  // namespace qev::test
