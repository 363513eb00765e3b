#include "synth/engine.h"
#include "synth/voice.h"

namespace qev {
namespace {

// Level of the ADSR peak and the top of a buzz sweep.
constexpr uint32_t kPeakLevel = 0xFF0000;
constexpr uint32_t kAttackTop = 0xFEFFFF;
constexpr uint32_t kSweepMask = 0xFFFFFF;
constexpr uint32_t kSweepLength = 0x1000000;

// The envelope has run out: silent, and the channel stops sounding unless a
// wave plays past the envelope (both wave bits set).
uint32_t env_end(uint32_t flags, SynthEnvelope& env) {
  env.state = ENV_DONE;
  env.level = 0;
  if ((flags & (CHN_WAVE | CHN_WAVE_DIRECT)) == (CHN_WAVE | CHN_WAVE_DIRECT)) return flags;
  return flags & ~CHN_ACTIVE;
}

uint32_t adsr_step(const SynthEngine& e, uint32_t flags, SynthEnvelope& env) {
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
      return env_end(flags, env);
    default:
      return flags;
  }
}

// The buzz sweep: a saw (rising or falling) or, with shape bit 1, a triangle
// that reflects its overshoot at either end.
uint32_t buzz_step(uint32_t flags, uint8_t shape, SynthEnvelope& env) {
  const bool alternate = (shape & 2) != 0;
  switch (env.state) {
    case 0:
      env.level += env.delta;
      if (env.level > kSweepMask) {
        if (alternate) {
          env.level = 2 * kSweepLength - env.level;
          env.state = 1;
        } else {
          env.level &= kSweepMask;
        }
      }
      return flags;
    case 1:
      if (env.level < env.delta) {
        if (alternate) {
          env.level = env.delta - env.level;
          env.state = 0;
        } else {
          env.level = (env.level - env.delta) & kSweepMask;
        }
      } else {
        env.level -= env.delta;
      }
      return flags;
    case ENV_RELEASE:
      // A buzz has no release: the key-off silences it at the next sample.
      return env_end(flags, env);
    default:
      return flags;
  }
}

SynthChannel* channel_at(SynthEngine& e, int32_t channel) {
  if (channel < 0 || static_cast<size_t>(channel) >= e.channels.size()) return nullptr;
  return &e.channels[static_cast<size_t>(channel)];
}

}  // namespace

uint32_t synth_env_rate(const SynthEngine& e, uint8_t rate) {
  const uint64_t r = rate;
  const uint64_t sr = e.sample_rate;
  if (sr == 0) return 0;
  // The inner quotient comes first, so slow rates are coarse.
  const uint64_t per_22050 = r == 0 ? uint64_t{kPeakLevel} : uint64_t{kPeakLevel} / (64 * r * r);
  return static_cast<uint32_t>((per_22050 * 22050) / sr);
}

uint32_t synth_env_step(const SynthEngine& e, uint32_t flags, uint8_t shape, SynthEnvelope& env) {
  if (flags & CHN_BUZZ) return buzz_step(flags, shape, env);
  return adsr_step(e, flags, env);
}

int32_t synth_env_apply(const SynthEngine& e, uint32_t flags, const SynthEnvelope& env, int32_t sample) {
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
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>((t * v) / 128)));
}

void synth_trigger(SynthEngine& e, int32_t channel, uint32_t gate) {
  SynthChannel* c = channel_at(e, channel);
  if (c == nullptr) return;
  SynthEnvelope& fm_env = c->fm.envelope;
  if ((gate & 0xFF) != 0) {
    // A buzz channel's sweep is started by the buzz shape, not by the key.
    if ((c->flags & CHN_BUZZ) == 0) {
      c->envelope.state = ENV_ATTACK;
      c->envelope.level = 0;
      c->envelope.delta = synth_env_rate(e, c->envelope.attack);
      c->flags = synth_env_step(e, c->flags, c->buzz_shape, c->envelope);
      fm_env.state = ENV_ATTACK;
      fm_env.level = static_cast<uint32_t>(c->fm.start_level) << 19;
      fm_env.delta = synth_env_rate(e, fm_env.attack);
      synth_env_step(e, 0, 0, fm_env);
    }
    if (c->flags & CHN_RESTART) {
      for (SynthOscillator& o : c->osc) {
        o.phase = 0;
        o.poly4 = o.poly5 = o.poly17 = 1;
        o.lfsr_counter = 0;
      }
      c->fm.phase = 0;
      c->fm.player.position = 0;
    }
    c->flags |= CHN_ACTIVE;
  } else {
    // The channel keeps sounding through the release; the wave that bypassed
    // the envelope now follows it.
    c->flags &= ~CHN_WAVE_DIRECT;
    c->envelope.state = ENV_RELEASE;
    c->envelope.delta = synth_env_rate(e, c->envelope.release);
    fm_env.state = ENV_RELEASE;
    fm_env.delta = synth_env_rate(e, fm_env.release);
  }
}

void synth_set_buzz_shape(SynthChannel& c, uint8_t shape) {
  c.buzz_shape = shape;
  const uint8_t st = c.envelope.state;
  if ((c.flags & CHN_RESTART) || st == ENV_SUSTAIN || st == ENV_DONE) {
    if (shape & 1) {
      c.envelope.level = 0;
      c.envelope.state = 0;
    } else {
      // Falling from just above the top: the first step brings it in range.
      c.envelope.level = kSweepLength;
      c.envelope.state = 1;
    }
  }
}

}  // namespace qev
