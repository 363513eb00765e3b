// The per-sample envelope operations: one step of a channel's (or an FM
// operator's) envelope, and the scaling of a sample by envelope and volume.
// Both run for every channel on every output sample, so they are inline.
#pragma once

#include <cstdint>

#include "common/wrap.h"

#include "synth/engine.h"
#include "synth/envelope.h"

namespace qev {

namespace envelope_detail {

// Level of the ADSR peak and the top of a buzz sweep.
inline constexpr uint32_t kPeakLevel = 0xFF0000;
inline constexpr uint32_t kAttackTop = 0xFEFFFF;
inline constexpr uint32_t kSweepMask = 0xFFFFFF;
inline constexpr uint32_t kSweepLength = 0x1000000;

// The envelope has run out: silent, and the channel stops sounding unless a
// wave plays past the envelope (both wave bits set).
inline uint32_t end(uint32_t flags, SynthEnvelope& env) {
  env.state = ENV_DONE;
  env.level = 0;
  if ((flags & (CHN_WAVE | CHN_WAVE_DIRECT)) == (CHN_WAVE | CHN_WAVE_DIRECT)) return flags;
  return flags & ~CHN_ACTIVE;
}

inline uint32_t adsr_step(const SynthEngine& e, uint32_t flags, SynthEnvelope& env) {
  switch (env.state) {
    case ENV_ATTACK:
      env.level += env.delta;
      if (env.level > kAttackTop) {
        env.state = ENV_DECAY;
        env.level = kPeakLevel;
        env.delta = synth_env_rate(e, env.decay);
      }
      return flags;
    case ENV_DECAY: {
      const uint32_t s = static_cast<uint32_t>(env.sustain) * 0x80000u;
      if (env.level > s + env.delta) {
        env.level -= env.delta;
      } else {
        // A sustain of 0 has nothing to hold: the release starts at once.
        env.level = s;
        env.state = env.sustain == 0 ? ENV_RELEASE : ENV_SUSTAIN;
        env.delta = synth_env_rate(e, env.release);
      }
      return flags;
    }
    case ENV_RELEASE:
      if (env.level > env.delta) {
        env.level -= env.delta;
        return flags;
      }
      return end(flags, env);
    default:
      return flags;
  }
}

// The buzz sweep: a saw (rising or falling) or, with shape bit 1, a triangle
// that reflects its overshoot at either end.
inline uint32_t buzz_step(uint32_t flags, uint8_t shape, SynthEnvelope& env) {
  const bool alternate = (shape & BUZZ_SHAPE_TRIANGLE) != 0;
  switch (env.state) {
    case BUZZ_RISING:
      env.level += env.delta;
      if (env.level > kSweepMask) {
        if (alternate) {
          env.level = 2 * kSweepLength - env.level;
          env.state = BUZZ_FALLING;
        } else {
          env.level &= kSweepMask;
        }
      }
      return flags;
    case BUZZ_FALLING:
      if (env.level < env.delta) {
        if (alternate) {
          env.level = env.delta - env.level;
          env.state = BUZZ_RISING;
        } else {
          env.level = (env.level - env.delta) & kSweepMask;
        }
      } else {
        env.level -= env.delta;
      }
      return flags;
    case ENV_RELEASE:
      // A buzz has no release: the key-off silences it at the next sample.
      return end(flags, env);
    default:
      return flags;
  }
}

}  // namespace envelope_detail

// One output sample of an envelope; returns the channel flags, which lose
// CHN_ACTIVE when the envelope ends.
inline uint32_t synth_env_step(const SynthEngine& e, uint32_t flags, uint8_t shape, SynthEnvelope& env) {
  if (flags & CHN_BUZZ) return envelope_detail::buzz_step(flags, shape, env);
  return envelope_detail::adsr_step(e, flags, env);
}

// A sample scaled by the envelope (buzz table, linear attack or curve) and
// then by the volume, 128 = unity.
inline int32_t synth_env_apply(const SynthEngine& e, uint32_t flags, const SynthEnvelope& env, int32_t sample) {
  const int64_t v = env.volume;
  const int64_t x = sample;
  int64_t t;
  if (flags & CHN_BUZZ) {
    t = (int64_t{e.level_table[(env.level >> 20) & 15]} * x) / 32768;
  } else if (env.state == ENV_ATTACK) {
    // The attack is linear, in steps of 1/256 of full gain.
    t = (int64_t{env.level / 65536} * x) / 256;
  } else {
    t = (int64_t{e.curve_table[(env.level >> 14) & 0x3FF]} * x) / 65536;
  }
  return wrap32((t * v) / 128);
}

// The run form: a channel's envelope over a run of `frames` frames (at most
// ENGINE_BLOCK_FRAMES) from its oscillator outputs `osc`, each frame's value
// before the filter going into `values`, its envelope (and, unless
// `players_moved`, its wave players) stepped as the voice update would step
// them. Returns the frames the channel sounded: it can only stop sounding
// within a run, so they come first. The run form may assume that nothing
// from outside touches the channel during the run (no tick falls inside it)
// and that `osc` already holds whatever comes before the envelope (ring
// modulation; wave samples when `players_moved`); it gives the same words as
// synth_env_apply and synth_env_step frame by frame, which the fill's test
// (FillRuns) holds equal, the slow-envelope and buzz cases included.
int32_t synth_env_run(const SynthEngine& engine, SynthChannel& channel, const int32_t* osc, int32_t* values,
                      int32_t frames, uint32_t plain_bits, bool players_moved);

// The run form of an FM operator's envelope as its step takes it: on each of
// `frames` frames the envelope steps (synth_env_step, no channel flags), and
// the depth it then gives (synth_env_apply of 1024) goes into `gains`. It
// may assume that nothing else steps the envelope meanwhile; the oscillator
// block tests (OscillatorBlockTest.FmModulatorRunsAheadWithItsCarriers) hold
// it, through synth_fm_run, to synth_fm_update frame by frame.
void synth_env_gains(const SynthEngine& engine, SynthEnvelope& env, int32_t* gains, int32_t frames);

}  // namespace qev
