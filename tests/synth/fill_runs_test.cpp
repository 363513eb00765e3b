// The fill renders the frames between two ticks as runs, with oscillators and
// reverb echoes worked out ahead; what it stores must be, frame for frame,
// what mixing and updating one frame at a time gives.
#include <gtest/gtest.h>

#include <vector>

#include "fx/bus.h"
#include "synth/filter.h"
#include "synth/fm.h"
#include "synth/mix_frame.h"
#include "synth/oscillator.h"
#include "synth/pan.h"
#include "synth/pitch.h"
#include "synth/trigger.h"
#include "synth/wave_assign.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

struct Rig {
  SynthEngine engine;
  std::vector<WaveEntry> waves;
  int32_t ticks = 0;

  // Eight channels across the voice paths: plain waveforms, a chord, ring
  // modulation by a channel rendered after it and by the FM channel, FM, a
  // wavetable before the envelope and one after it, noise, a filter, and
  // sends to buses with reverb (near and far taps), chorus and crusher.
  // Variants add hard sync, FM on the wavetable channels, buzz sweeps and
  // silent channels, and slow envelopes whose gains hold for a few frames to
  // a few hundred.
  Rig(bool sync, bool fm_ring, bool sync_web = false, bool fm_wave = false, bool buzz_silent = false,
      bool slow = false) {
    synth_init(engine, 44100, 8);
    waves.reserve(2);
    std::vector<int16_t> tone(1000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i * 97) % 2000 * 13 - 13000);
    waves.push_back(make_wave(tone, WAVE_LOOP, 100, 1000));
    const uint32_t waveforms[8] = {CHN_SAW,  CHN_PULSE | CHN_TRIANGLE, CHN_TRIANGLE, CHN_SAW | CHN_FM,
                                   CHN_WAVE, CHN_NOISE,                CHN_PULSE,    CHN_SAW | CHN_PULSE};
    for (int32_t i = 0; i < 8; ++i) {
      SynthChannel& c = engine.channels[static_cast<size_t>(i)];
      synth_set_waveform(c, waveforms[i]);
      c.flags |= waveforms[i] & CHN_FM;
      c.envelope.attack = 3;
      c.envelope.decay = 5;
      c.envelope.sustain = i == 6 ? 0 : 20;  // channel 6 runs out on its own
      c.envelope.release = 4;
      c.envelope.volume = 100;
      c.fm.envelope.volume = 90;
      c.fm.harmonic = 0x13;
      c.fm.feedback = 2;
      if (c.flags & CHN_WAVE) synth_set_wave(c, &waves[0]);
      synth_set_osc_frequency(engine, i, 0, static_cast<uint16_t>(3000 + 1500 * i));
      if (i == 1) {
        synth_set_osc_frequency(engine, i, 1, 5100);
        synth_set_osc_frequency(engine, i, 2, 6400);
      }
      if (c.flags & CHN_WAVE) synth_set_wave_frequency(engine, i, 0, 5000);
      synth_set_pan(engine, i, static_cast<uint32_t>(16 * i));
      synth_trigger(engine, i, 1);
    }
    engine.channels[2].flags |= CHN_RING_MOD;
    engine.channels[2].ring_source = 7;
    engine.channels[5].flags |= CHN_FILTER | CHN_WAVE | CHN_WAVE_DIRECT;
    synth_set_filter(engine, 5, 600, 2);
    synth_set_wave(engine.channels[5], &waves[0]);
    synth_set_wave_frequency(engine, 5, 1, 4400);
    engine.channels[6].flags |= CHN_RING_MOD;
    engine.channels[6].ring_source = 3;
    if (fm_ring) {
      // The FM channel modulated in turn: it and channel 6 mix frame by frame.
      engine.channels[3].flags |= CHN_RING_MOD;
      engine.channels[3].ring_source = 0;
    }
    if (sync) {
      engine.channels[6].flags |= CHN_SYNC;
      engine.channels[6].sync_source = 0;
    }
    if (fm_wave) {
      // FM on both wavetable channels, before the envelope and past it: both
      // run ahead with their modulator's outputs kept for the wave reads.
      for (int i : {4, 5}) {
        SynthChannel& c = engine.channels[static_cast<size_t>(i)];
        c.flags |= CHN_FM;
        c.fm.envelope.volume = 70;
        c.fm.harmonic = 0x21;
        c.fm.feedback = 3;
        c.fm.envelope.attack = 2;
        c.fm.envelope.decay = 6;
        c.fm.envelope.sustain = 24;
        synth_trigger(engine, i, 1);
      }
      engine.channels[4].fm.fm_flags = FM_WAVE;
      synth_fm_set_wave(engine.channels[4].fm, &waves[0]);
      synth_set_osc_frequency(engine, 4, 0, 9000);
      synth_set_osc_frequency(engine, 5, 0, 4000);
      synth_set_wave_frequency(engine, 4, 2, 7000);
    }
    if (sync_web) {
      // Hard sync across most channels: 0 and 2 restart each other, the FM
      // channel restarts itself, 6 follows 0 and 7 follows 6 down the chain,
      // a gated square follows 7, and the wavetable channel follows 1, its
      // players rewinding with its oscillators (with FM on it, its reads
      // displaced by the modulator).
      const struct {
        int channel, source;
      } links[] = {{0, 2}, {2, 0}, {3, 3}, {6, 0}, {7, 6}, {5, 7}, {4, 1}};
      for (const auto& l : links) {
        engine.channels[static_cast<size_t>(l.channel)].flags |= CHN_SYNC;
        engine.channels[static_cast<size_t>(l.channel)].sync_source = static_cast<uint8_t>(l.source);
      }
      engine.channels[5].flags &= ~(CHN_WAVE | CHN_WAVE_DIRECT);
      engine.channels[5].flags |= CHN_LFSR | CHN_PULSE;
      engine.channels[5].lfsr_control = 1;
      synth_set_osc_frequency(engine, 5, 0, 2500);
    }
    if (buzz_silent) {
      // Buzz sweeps: a fast triangle rising from the bottom and a saw
      // falling from above the top behind ring modulation; a channel made
      // silent in its attack, whose envelope moves on unheard; a direct
      // wave bit without the wave; both wave bits without a wave entry; a
      // direct wave heard past the end of its envelope.
      SynthChannel& tri = engine.channels[6];
      tri.flags |= CHN_BUZZ;
      tri.envelope.delta = 0x31234;
      tri.envelope.state = ENV_DONE;
      synth_set_buzz_shape(tri, BUZZ_SHAPE_TRIANGLE | BUZZ_SHAPE_RISING);
      SynthChannel& saw = engine.channels[2];
      saw.flags |= CHN_BUZZ;
      saw.envelope.delta = 0x9000;
      saw.envelope.state = ENV_DONE;
      synth_set_buzz_shape(saw, 0);
      engine.channels[1].flags &= ~CHN_ACTIVE;
      engine.channels[1].envelope.delta = 0x1234;  // still rising at the end
      engine.channels[7].flags |= CHN_WAVE_DIRECT;
      engine.channels[4].flags |= CHN_WAVE_DIRECT;
      engine.channels[4].wave = nullptr;
      // The direct wave sounds on after its envelope has run out.
      engine.channels[5].envelope.sustain = 0;
      engine.channels[5].envelope.decay = 1;
      engine.channels[5].envelope.release = 1;
      synth_trigger(engine, 5, 1);
    }
    if (slow) {
      // Attacks and decays whose gains change every 5, 25 or hundreds of
      // frames, a few of them in every run.
      const uint8_t rates[3][3] = {{7, 15, 15}, {0, 15, 12}, {30, 40, 40}};
      for (int32_t i = 0; i < 8; ++i) {
        SynthChannel& c = engine.channels[static_cast<size_t>(i)];
        c.envelope.attack = rates[i % 3][0];
        c.envelope.decay = rates[i % 3][1];
        c.envelope.release = rates[i % 3][2];
        synth_trigger(engine, i, 1);
      }
    }
    // Filters in each mode on channels that reach their sustain.
    engine.channels[1].flags |= CHN_FILTER;
    engine.channels[1].filter_mode = 1;
    synth_set_filter(engine, 1, 900, 1);
    engine.channels[7].flags |= CHN_FILTER;
    engine.channels[7].filter_mode = 2;
    synth_set_filter(engine, 7, 1500, 3);
    engine.channels[4].flags |= CHN_FILTER;
    synth_set_filter(engine, 4, 300, 0);
    engine.channels[1].flags |= CHN_FX_BUS;
    engine.channels[1].fx_bus = 2;
    engine.channels[4].flags |= CHN_FX_BUS;
    engine.channels[4].fx_bus = 5;
    FxSettings s;
    s.flags = FX_REVERB;
    for (int t = 0; t < FX_TAPS; ++t) {
      s.taps[t] = FxTap{static_cast<int16_t>(t * t * 3), static_cast<int16_t>(-40 * t), static_cast<uint8_t>(t * 8),
                        FXTAP_ENABLED};
    }
    // A tap almost two seconds back reads frames that a run stored whole
    // would already have overwritten.
    s.taps[15].delay_ms = 1999;
    fx_bus_apply(engine.buses[2], s);
    s.flags = FX_REVERB | FX_CHORUS | FX_CRUSH | FX_CRUSH_DITHER;
    s.downsample = 3;
    s.crush_bits = 5;
    s.crush_gain = 100;
    s.chorus_rate = 20;
    s.chorus_min_delay = 20;
    s.chorus_max_delay = 60;
    fx_bus_apply(engine.buses[5], s);
  }
  ~Rig() { synth_free(engine); }

  // A tick every 300 frames that keys channel 0 off and on again and moves
  // channel 7, the ring modulator, to a new pitch.
  static int32_t tick(void* user) {
    Rig& r = *static_cast<Rig*>(user);
    synth_trigger(r.engine, 0, r.ticks % 2 == 0 ? 0 : 1);
    synth_set_osc_frequency(r.engine, 7, 0, static_cast<uint16_t>(9000 + 700 * (r.ticks % 5)));
    ++r.ticks;
    return 1;
  }
};

TEST(FillRuns, SameFramesAsMixingOneFrameAtATime) {
  const struct {
    bool sync, fm_ring, sync_web, fm_wave, buzz_silent, slow;
  } variants[] = {{false, false, false, false, false, false}, {false, true, false, false, false, false},
                  {true, false, false, false, false, false},  {false, false, true, false, false, false},
                  {false, false, false, true, false, false},  {false, false, true, true, false, false},
                  {false, false, false, false, true, false},  {false, false, false, false, false, true}};
  for (const auto& v : variants) {
    const bool sync = v.sync || v.sync_web;
    Rig runs(v.sync, v.fm_ring, v.sync_web, v.fm_wave, v.buzz_silent, v.slow);
    Rig frames(v.sync, v.fm_ring, v.sync_web, v.fm_wave, v.buzz_silent, v.slow);
    synth_set_tick_callback(runs.engine, Rig::tick, &runs, 147);
    constexpr int32_t kFrames = 3000;
    // Uneven fills, so that runs end at buffer ends as well as at ticks.
    std::vector<int16_t> got(2 * kFrames, 0);
    const int32_t sizes[] = {1, 700, 33, 1024, 1242};
    int32_t at = 0;
    for (int32_t n : sizes) {
      synth_fill_stereo(runs.engine, got.data() + 2 * at, static_cast<uint32_t>(4 * n));
      at += n;
    }
    ASSERT_EQ(at, kFrames);

    std::vector<int16_t> want(2 * kFrames, 0);
    for (int32_t f = 0; f < kFrames; ++f) {
      if (f % 300 == 0) Rig::tick(&frames);
      const StereoFrame s = synth_mix_sample(frames.engine);
      want[2 * f] = synth_store_sample(s.left, 0);
      want[2 * f + 1] = synth_store_sample(s.right, 0);
      synth_update_voices(frames.engine);
    }
    for (int32_t f = 0; f < kFrames; ++f) {
      ASSERT_EQ(got[2 * f], want[2 * f]) << "sync " << sync << " fm_ring " << v.fm_ring << ", frame " << f;
      ASSERT_EQ(got[2 * f + 1], want[2 * f + 1]) << "sync " << sync << " fm_ring " << v.fm_ring << ", frame " << f;
    }
    for (int32_t i = 0; i < 8; ++i) {
      const SynthChannel& a = runs.engine.channels[static_cast<size_t>(i)];
      const SynthChannel& b = frames.engine.channels[static_cast<size_t>(i)];
      EXPECT_EQ(a.flags, b.flags) << i;
      EXPECT_EQ(a.osc[0].phase, b.osc[0].phase) << i;
      EXPECT_EQ(a.osc[0].noise, b.osc[0].noise) << i;
      EXPECT_EQ(a.envelope.state, b.envelope.state) << i;
      EXPECT_EQ(a.envelope.level, b.envelope.level) << i;
      EXPECT_EQ(a.osc[2].player.position, b.osc[2].player.position) << i;
    }
    EXPECT_EQ(runs.engine.buses[2].reverb.taps[7].position, frames.engine.buses[2].reverb.taps[7].position);
  }
}

}  // namespace
}  // namespace qev::test
