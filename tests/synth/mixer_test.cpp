#include <gtest/gtest.h>

#include <vector>

#include "fx/bus.h"
#include "synth/filter.h"
#include "synth/mix_frame.h"
#include "synth/pan.h"
#include "synth/trigger.h"
#include "synth/wave_assign.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

class MixerTest : public SynthTest {
 protected:
  // A channel whose post-envelope value is exactly `value` every frame: a
  // constant wave that bypasses the envelope at volume 128.
  void constant(int i, int16_t value) {
    waves.push_back(make_wave(std::vector<int16_t>(64, value), WAVE_LOOP, 0, 64));
    SynthChannel& c = ch(i);
    c.flags = CHN_ACTIVE | CHN_WAVE | CHN_WAVE_DIRECT;
    c.envelope.volume = 128;
    c.envelope.state = ENV_SUSTAIN;
    synth_set_wave(c, &waves.back());
    c.osc[0].player.increment = 0x10000;
  }

  // Full gain for the oscillator output: the attack state at level 2^24.
  void unity(int i) {
    ch(i).envelope.state = ENV_ATTACK;
    ch(i).envelope.level = 0x1000000;
    ch(i).envelope.volume = 128;
  }

  void SetUp() override {
    SynthTest::SetUp();
    waves.reserve(8);
  }

  std::vector<WaveEntry> waves;
};

TEST_F(MixerTest, CentredFullScaleChannel) {
  constant(0, 32767);
  StereoFrame f = synth_mix_sample(engine);
  EXPECT_EQ(f.left, 23167);
  EXPECT_EQ(f.right, 23167);

  int16_t buffer[2] = {0, 0};
  synth_fill_stereo(engine, buffer, sizeof buffer);
  EXPECT_EQ(buffer[0], 5791);
  EXPECT_EQ(buffer[1], 5791);
}

TEST_F(MixerTest, ChannelsSumAndPanSplits) {
  constant(0, 10000);
  constant(2, -4000);
  synth_set_pan(engine, 0, 0);
  synth_set_pan(engine, 2, 128);
  StereoFrame f = synth_mix_sample(engine);
  EXPECT_EQ(f.left, 10000);
  EXPECT_EQ(f.right, -4000);
}

TEST_F(MixerTest, InactiveChannelIsSilentButRunsAndModulates) {
  // Channel 1: not sounding, a pulse that is always low (-0x8000).
  SynthChannel& src = ch(1);
  src.flags = CHN_PULSE;
  src.pulse_width = 0x1000;
  src.osc[0].increment = 0x500000;
  src.envelope.state = ENV_RELEASE;
  src.envelope.level = 1000;
  src.envelope.delta = 10;
  // Channel 0: a full-scale pulse ring-modulated by channel 1.
  SynthChannel& c = ch(0);
  c.flags = CHN_ACTIVE | CHN_PULSE | CHN_RING_MOD;
  c.pulse_width = 0;
  c.ring_source = 1;
  c.osc[0].increment = 1;
  unity(0);
  synth_set_pan(engine, 0, 128);

  StereoFrame f = synth_mix_sample(engine);
  EXPECT_EQ(f.left, 0);
  EXPECT_EQ(f.right, 0);
  EXPECT_EQ(src.osc[0].phase, 0x400000u);  // four passes of 0x500000, wrapped
  EXPECT_NE(src.sync_out, 0u);
  synth_update_voices(engine);
  EXPECT_EQ(src.envelope.level, 990u);

  // A modulator at the zero line halves the carrier.
  src.flags = 0;
  unity(0);
  f = synth_mix_sample(engine);
  EXPECT_EQ(f.right, 16383);
  // So does a source that is not mixed this frame.
  c.ring_source = 9;
  f = synth_mix_sample(engine);
  EXPECT_EQ(f.right, 16383);
}

TEST_F(MixerTest, EffectBusRoutingSoundsLikeTheDryPathOnAnIdleBus) {
  constant(0, 20000);
  synth_set_pan(engine, 0, 32);
  StereoFrame dry = synth_mix_sample(engine);
  EXPECT_EQ(dry.left, 20000 * 1892 / 2048);
  EXPECT_EQ(dry.right, 20000 * 783 / 2048);
  struct Case {
    uint32_t bus;
  } cases[] = {{3}, {7}, {11}, {0xFFFFFFFF}};
  for (const Case& k : cases) {
    ch(0).flags |= CHN_FX_BUS;
    ch(0).fx_bus = k.bus;
    StereoFrame wet = synth_mix_sample(engine);
    EXPECT_EQ(wet.left, dry.left) << k.bus;
    EXPECT_EQ(wet.right, dry.right) << k.bus;
  }
}

TEST_F(MixerTest, EveryBusRunsEveryFrameSoTailsRingOut) {
  // Bus 5 echoes with its default reverb taps (the first at 50 ms).
  engine.buses[5].flags = FX_REVERB;
  reverb_allocate(engine.buses[5].reverb);  // as a song that switches the reverb on gets it
  constant(0, 20000);
  ch(0).flags |= CHN_FX_BUS;
  ch(0).fx_bus = 5;
  synth_mix_sample(engine);
  ch(0).flags = 0;
  int64_t tail = 0;
  for (int i = 0; i < 3000; ++i) {
    StereoFrame f = synth_mix_sample(engine);
    tail += f.left < 0 ? -f.left : f.left;
  }
  EXPECT_GT(tail, 0);
}

TEST_F(MixerTest, NoChannelsGivesTheBusesOnly) {
  synth_reserve_channels(engine, 0);
  StereoFrame f = synth_mix_sample(engine);
  EXPECT_EQ(f.left, 0);
  EXPECT_EQ(f.right, 0);
  synth_update_voices(engine);
}

TEST_F(MixerTest, WaveBeforeTheEnvelopeFadesWithIt) {
  constant(0, 1000);
  synth_set_pan(engine, 0, 128);
  ch(0).flags = CHN_ACTIVE | CHN_WAVE;
  ch(0).envelope.state = ENV_ATTACK;
  ch(0).envelope.level = 0x800000;  // half gain
  EXPECT_EQ(synth_mix_sample(engine).right, 500);

  // Every sounding player adds a full-scale sample; stopped ones do not.
  ch(0).osc[1].player.increment = 0x10000;
  ch(0).osc[2].player.increment = 0x10000;
  ch(0).osc[2].player.playing = 0;
  EXPECT_EQ(synth_mix_sample(engine).right, 1000);
}

TEST_F(MixerTest, DirectWaveFollowsVolumeAndOutlivesTheEnvelope) {
  constant(0, 1000);
  synth_set_pan(engine, 0, 128);
  ch(0).envelope.volume = 64;
  ch(0).envelope.state = ENV_RELEASE;
  ch(0).envelope.level = 5;
  ch(0).envelope.delta = 100;
  EXPECT_EQ(synth_mix_sample(engine).right, 500);
  synth_update_voices(engine);
  EXPECT_EQ(ch(0).envelope.state, ENV_DONE);
  EXPECT_TRUE(ch(0).flags & CHN_ACTIVE);
  EXPECT_EQ(synth_mix_sample(engine).right, 500);

  // After a key-off the wave follows the envelope and the channel ends.
  synth_trigger(engine, 0, 0);
  synth_update_voices(engine);
  EXPECT_FALSE(ch(0).flags & CHN_ACTIVE);
  EXPECT_EQ(synth_mix_sample(engine).right, 0);
}

TEST_F(MixerTest, FilterModeSelectsTheOutput) {
  struct Case {
    uint8_t mode;
    int32_t out;
  } cases[] = {{0, 239}, {1, 761}, {2, 309}, {3, 239}, {255, 239}};
  for (const Case& k : cases) {
    constant(0, 1000);
    synth_set_pan(engine, 0, 128);
    ch(0).flags |= CHN_FILTER;
    ch(0).filter = SynthFilter{};
    synth_set_filter(engine, 0, 1024, 0);
    ch(0).filter_mode = k.mode;
    EXPECT_EQ(synth_mix_sample(engine).right, k.out) << int(k.mode);
  }
  // The filter stands still while the channel is silent.
  ch(0).flags &= ~CHN_ACTIVE;
  const SynthFilter before = ch(0).filter;
  synth_mix_sample(engine);
  EXPECT_EQ(ch(0).filter.stage4, before.stage4);
  EXPECT_EQ(ch(0).filter.input, before.input);
}

TEST_F(MixerTest, FmDisplacesOscillatorsAndWavesFromTheLastStep) {
  SynthChannel& c = ch(0);
  c.flags = CHN_ACTIVE | CHN_SAW | CHN_FM;
  c.osc[0].increment = 1;
  unity(0);
  synth_set_pan(engine, 0, 128);
  synth_set_oversample(engine, 0);
  c.fm.output = 0x8000 + 64;  // half a cycle
  EXPECT_EQ(synth_mix_sample(engine).right, 0x8000 - 0x8000);  // saw at 0x800000

  // A carrier wave read half a loop further on.
  waves.push_back(make_wave({100, 200, 300, 400}, WAVE_LOOP, 0, 4));
  c.flags = CHN_ACTIVE | CHN_WAVE | CHN_FM;
  synth_set_wave(c, &waves.back());
  c.osc[0].increment = 0;
  c.osc[0].player.increment = 0x10000;
  EXPECT_EQ(synth_mix_sample(engine).right, 300);

  // The voice update steps the modulator after the frame.
  c.fm.envelope.volume = 0;
  synth_update_voices(engine);
  unity(0);
  EXPECT_EQ(c.fm.output, 0x8000u);
  EXPECT_EQ(synth_mix_sample(engine).right, 200);  // the player moved on one sample
}

TEST_F(MixerTest, VoiceUpdateStepsEveryChannelThenSyncs) {
  waves.push_back(make_wave(std::vector<int16_t>(16, 1), WAVE_LOOP, 0, 16));
  SynthChannel& a = ch(0);
  a.osc[0].increment = 0x800000;
  a.osc[0].phase = 0xC00000;
  SynthChannel& b = ch(1);
  b.flags = CHN_SYNC | CHN_WAVE;
  b.sync_source = 0;
  synth_set_wave(b, &waves.back());
  b.osc[0].player.increment = 0x10000;
  b.osc[0].phase = 0x777;
  synth_mix_sample(engine);  // channel 0 wraps
  synth_update_voices(engine);
  EXPECT_EQ(b.osc[0].phase, 0u);
  EXPECT_EQ(b.osc[0].player.position, 0);  // advanced, then rewound by the sync
  EXPECT_EQ(b.osc[0].player.increment, 0x10000u);

  b.flags = CHN_WAVE;
  synth_update_voices(engine);
  EXPECT_EQ(b.osc[0].player.position, pos(1));
}

}  // namespace
}  // namespace qev::test
