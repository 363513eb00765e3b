#include "synth/envelope.h"

#include <algorithm>

#include "common/wide.h"
#include "common/wrap.h"
#include "synth/engine.h"
#include "synth/envelope_step.h"
#include "synth/voice_path.h"

namespace qev {
uint32_t synth_env_rate(const SynthEngine& e, uint8_t rate) {
  const uint64_t r = rate;
  const uint64_t sr = e.sample_rate;
  if (sr == 0) return 0;
  // The inner quotient comes first, so slow rates are coarse.
  const uint64_t per_22050 = r == 0 ? uint64_t{envelope_detail::kPeakLevel} : uint64_t{envelope_detail::kPeakLevel} / (64 * r * r);
  return static_cast<uint32_t>((per_22050 * 22050) / sr);
}

namespace {

using namespace voice_path;

// An enveloped value scaled by the volume, 128 = unity.
inline int32_t scale_by_volume(int64_t t, int64_t volume) { return wrap32((t * volume) / 128); }

// Values of `count` frames at a held curve level: a loop without tests,
// which the compiler reads several frames at a time in vector registers
// where the processor has 256-bit integer vectors (64-bit products).
QEV_ALWAYS_INLINE void held_run_any(int64_t gain, int64_t volume, const int32_t* osc, int32_t* values, int32_t count) {
  for (int32_t j = 0; j < count; ++j) values[j] = scale_by_volume((gain * osc[j]) / 65536, volume);
}

QEV_WIDE_COPY(held_run)

// The same in 32-bit words, eight frames to a 256-bit vector instead of four,
// for a gain below 2^16 and a volume below 256 on outputs below 2^23 in size
// (then every product fits): the gain's product is split at the output's
// low 16 bits, and the remainder below 1/65536 turns the floor of a negative
// product into its truncation toward zero. Whether the outputs were that
// small is found in the same loop: it returns their bits OR-ed together
// (each folded to its size), and the values stand only below 2^23.
template <typename GainAt>
QEV_ALWAYS_INLINE uint32_t narrow_run(GainAt gain_at, int32_t volume, const int32_t* osc, int32_t* values,
                                      int32_t count) {
  uint32_t bits = 0;
  for (int32_t j = 0; j < count; ++j) {
    const int32_t x = osc[j];
    const uint32_t gain = gain_at(j);
    bits |= static_cast<uint32_t>(x ^ (x >> 31));
    const uint32_t low = gain * (static_cast<uint32_t>(x) & 0xFFFFu);
    const int32_t floor = wrap_add32(wrap_mul32(static_cast<int32_t>(gain), x >> 16), static_cast<int32_t>(low >> 16));
    const int32_t t = floor + static_cast<int32_t>(x < 0 && (low & 0xFFFFu) != 0);
    values[j] = wrap_mul32(t, volume) / 128;
  }
  return bits;
}

QEV_ALWAYS_INLINE uint32_t held_run_narrow_any(uint32_t gain, int32_t volume, const int32_t* osc, int32_t* values,
                                               int32_t count) {
  return narrow_run([gain](int32_t) { return gain; }, volume, osc, values, count);
}

QEV_WIDE_COPY(held_run_narrow)

void held_run(int64_t gain, int64_t volume, const int32_t* osc, int32_t* values, int32_t count) {
  if (gain >= 0 && gain < 65536 && volume >= 0 && volume < 256) {
    const uint32_t bits = QEV_WIDE_PICK(held_run_narrow, static_cast<uint32_t>(gain), static_cast<int32_t>(volume), osc,
                                        values, count);
    if (bits < (1u << 23)) return;
    // Outputs too large for 32-bit products: the run again in 64 bits.
  }
  QEV_WIDE_PICK(held_run, gain, volume, osc, values, count);
}

// Values of `count` frames whose gain changes from frame to frame, frame j's
// gain being gains[j] (below 2^16, over 65536): the same products as a held
// level, with the gain read per frame.
QEV_ALWAYS_INLINE uint32_t ramp_run_narrow_any(const uint32_t* gains, int32_t volume, const int32_t* osc,
                                               int32_t* values, int32_t count) {
  return narrow_run([gains](int32_t j) { return gains[j]; }, volume, osc, values, count);
}

QEV_WIDE_COPY(ramp_run_narrow)

void ramp_run(const uint32_t* gains, int64_t volume, const int32_t* osc, int32_t* values, int32_t count) {
  if (volume >= 0 && volume < 256) {
    const uint32_t bits = QEV_WIDE_PICK(ramp_run_narrow, gains, static_cast<int32_t>(volume), osc, values, count);
    if (bits < (1u << 23)) return;
  }
  for (int32_t j = 0; j < count; ++j) values[j] = scale_by_volume((int64_t{gains[j]} * osc[j]) / 65536, volume);
}

// Stretches shorter than this go frame by frame rather than through a
// vector loop.
constexpr uint32_t kShortStretch = 8;
// A curve level falling by this much a frame or more (an attack: four times
// this) changes its gain at least every sixteenth frame: its gains are read
// per frame rather than held for stretches.
constexpr uint32_t kRampDelta = 0x4000 / 16;
// A curve gain holds while the level falls through one step of 0x4000, an
// attack's while it rises through 0x10000. A run that would go in more than
// kFewStretches stretches of one gain reads its gains per frame instead.
constexpr uint32_t kCurveStep = 0x4000;
constexpr uint32_t kAttackStep = 0x10000;
constexpr uint32_t kFewStretches = 3;

// The gains of `count` frames of a curve level falling by `delta` a frame
// from `level`, written out stretch by stretch (a gain holds while the level
// falls through a step of its own).
QEV_ALWAYS_INLINE void curve_gains_any(const uint16_t* curve, uint32_t level, uint32_t delta, uint32_t* gains,
                                       int32_t count) {
  for (int32_t j = 0; j < count;) {
    const uint32_t gain = curve[(level >> 14) & 0x3FF];
    uint32_t m = (level & 0x3FFFu) / delta + 1;
    if (m > static_cast<uint32_t>(count - j)) m = static_cast<uint32_t>(count - j);
    for (uint32_t f = 0; f < m; ++f) gains[j + static_cast<int32_t>(f)] = gain;
    level -= m * delta;
    j += static_cast<int32_t>(m);
  }
}

QEV_WIDE_COPY(curve_gains)

// Frame j's gain in a linear attack from `level`, rising by `delta` a frame:
// the level's top byte in 1/256 steps.
inline uint32_t attack_gain(uint32_t level, uint32_t delta, int32_t j) {
  return ((level + static_cast<uint32_t>(j) * delta) >> 16) * 256;
}

// The gains of `count` frames of such an attack.
QEV_ALWAYS_INLINE void attack_gains_any(uint32_t level, uint32_t delta, uint32_t* gains, int32_t count) {
  for (int32_t j = 0; j < count; ++j) gains[j] = attack_gain(level, delta, j);
}

QEV_WIDE_COPY(attack_gains)

// The products of an attack's frames with their gains worked out in the
// same loop (see narrow_run).
QEV_ALWAYS_INLINE uint32_t attack_narrow_any(uint32_t level, uint32_t delta, int32_t volume, const int32_t* osc,
                                             int32_t* values, int32_t count) {
  return narrow_run([level, delta](int32_t j) { return attack_gain(level, delta, j); }, volume, osc, values, count);
}

QEV_WIDE_COPY(attack_narrow)

// A stretch of `count` frames at one gain.
inline void gain_stretch(int64_t gain, int64_t volume, const int32_t* osc, int32_t* values, uint32_t count) {
  if (count >= kShortStretch) {
    held_run(gain, volume, osc, values, static_cast<int32_t>(count));
    return;
  }
  for (uint32_t f = 0; f < count; ++f) values[f] = scale_by_volume((gain * osc[f]) / 65536, volume);
}

// Values of `count` frames on a curve level that falls by `delta` every
// frame, from `level` (which stays above `count` deltas). The curve is read
// at the level's top ten bits, so a slow envelope holds each gain for a
// stretch of frames, and each stretch goes as a held one.
void curve_run(const SynthEngine& e, uint32_t level, uint32_t delta, int64_t volume, const int32_t* osc,
               int32_t* values, int32_t count) {
  if (delta == 0) {
    held_run(e.curve_table[(level >> 14) & 0x3FF], volume, osc, values, count);
    return;
  }
  if (delta >= kRampDelta) {
    // A fast envelope: a new gain every frame or two, read per frame.
    uint32_t gains[ENGINE_BLOCK_FRAMES];
    for (int32_t j = 0; j < count; ++j)
      gains[j] = e.curve_table[((level - static_cast<uint32_t>(j) * delta) >> 14) & 0x3FF];
    ramp_run(gains, volume, osc, values, count);
    return;
  }
  if (kCurveStep / delta < static_cast<uint32_t>(count) / kFewStretches) {
    // Many stretches: each gain is written out for its frames, and one loop
    // reads them all, rather than a short loop per stretch.
    uint32_t gains[ENGINE_BLOCK_FRAMES];
    QEV_WIDE_PICK(curve_gains, e.curve_table.data(), level, delta, gains, count);
    ramp_run(gains, volume, osc, values, count);
    return;
  }
  int32_t j = 0;
  while (j < count) {
    const int64_t gain = e.curve_table[(level >> 14) & 0x3FF];
    // Frames until the level falls below this gain's step.
    uint32_t m = (level & 0x3FFFu) / delta + 1;
    if (m > static_cast<uint32_t>(count - j)) m = static_cast<uint32_t>(count - j);
    gain_stretch(gain, volume, osc + j, values + j, m);
    level -= m * delta;
    j += static_cast<int32_t>(m);
  }
}

// Values of `count` frames of a linear attack from `level`, rising by
// `delta` every frame without passing the attack top. The gain is the
// level's top byte in 1/256 steps, the same as a curve gain 256 times as
// large, so each stretch of one gain goes as a held one.
void attack_run(uint32_t level, uint32_t delta, int64_t volume, const int32_t* osc, int32_t* values, int32_t count) {
  const bool many_stretches = delta != 0 && kAttackStep / delta < static_cast<uint32_t>(count) / kFewStretches;
  if (delta >= (kRampDelta << 2) || many_stretches) {
    // A new gain every frame or two, or many stretches: the gains are worked
    // out per frame, in the loop of the products where they fit in 32 bits.
    if (volume >= 0 && volume < 256) {
      const auto v = static_cast<int32_t>(volume);
      const uint32_t bits = QEV_WIDE_PICK(attack_narrow, level, delta, v, osc, values, count);
      if (bits < (1u << 23)) return;
    }
    uint32_t gains[ENGINE_BLOCK_FRAMES];
    QEV_WIDE_PICK(attack_gains, level, delta, gains, count);
    ramp_run(gains, volume, osc, values, count);
    return;
  }
  int32_t j = 0;
  while (j < count) {
    const int64_t gain = int64_t{level >> 16} * 256;
    uint32_t m = delta == 0 ? static_cast<uint32_t>(count - j) : (0xFFFFu - (level & 0xFFFFu)) / delta + 1;
    if (m > static_cast<uint32_t>(count - j)) m = static_cast<uint32_t>(count - j);
    gain_stretch(gain, volume, osc + j, values + j, m);
    level += m * delta;
    j += static_cast<int32_t>(m);
  }
}

// A plain channel holding its sustain (an ADSR envelope in state 2, no ring
// modulation, no wavetable): for the rest of the run its envelope step does
// nothing and its flags stay, so its level stands.
void sustain_ahead(const SynthEngine& e, const SynthChannel& c, const int32_t* osc, int32_t* values, int32_t from,
                   int32_t frames) {
  held_run(e.curve_table[(c.envelope.level >> 14) & 0x3FF], c.envelope.volume, osc + from, values + from,
           frames - from);
}

// A plain channel under a buzz sweep, rising or falling, from frame k to the
// end of the run (a sweep never ends by itself). The gain is the level's top
// four bits, so it holds for stretches of frames, each going as a held one;
// within a stretch the level only moves by its delta, and the step that
// leaves it, where the sweep may wrap or turn, is the envelope's own step.
void buzz_ahead(const SynthEngine& e, SynthChannel& c, const int32_t* osc, int32_t* values, int32_t k, int32_t frames) {
  constexpr uint32_t kSixteenth = 1u << 20;
  SynthEnvelope& env = c.envelope;
  const uint32_t delta = env.delta;
  const int64_t volume = env.volume;
  while (k < frames) {
    const uint32_t level = env.level;
    uint32_t m = 1;  // a level outside the sweep: one step puts it back
    if (level <= envelope_detail::kSweepMask) {
      if (delta == 0) {
        m = static_cast<uint32_t>(frames - k);
      } else if (env.state == BUZZ_RISING) {
        m = ((level & ~(kSixteenth - 1)) + kSixteenth - level - 1) / delta + 1;
      } else {
        m = (level & (kSixteenth - 1)) / delta + 1;
      }
      if (m > static_cast<uint32_t>(frames - k)) m = static_cast<uint32_t>(frames - k);
    }
    // The buzz table's level over 32768 is the same gain over 65536 doubled.
    gain_stretch(int64_t{e.level_table[(level >> 20) & 15]} * 2, volume, osc + k, values + k, m);
    env.level = env.state == BUZZ_RISING ? level + (m - 1) * delta : level - (m - 1) * delta;
    envelope_detail::buzz_step(c.flags, c.buzz_shape, env);
    k += static_cast<int32_t>(m);
  }
}

// How many more frames a level falling by `delta` stays above `floor` (at
// most `limit`); the level never wraps on the way, since it stays above the
// floor, which is at least delta.
inline int32_t frames_above(uint32_t level, uint32_t floor, uint32_t delta, int32_t limit) {
  if (level <= floor) return 0;
  if (delta == 0) return limit;
  const uint32_t n = (level - floor - 1) / delta + 1;
  return n < static_cast<uint32_t>(limit) ? static_cast<int32_t>(n) : limit;
}

// Frames, at most `left`, over which an ADSR envelope's step only moves its
// level by its delta: the attack while the next step stays within the top,
// the decay while it stays above the sustain level, the release while it
// stays above silence. 0 when the next step ends the state, in a held state,
// and at rates so absurd that a level or its floor would pass 32 bits.
inline int32_t adsr_stretch(const SynthEnvelope& env, int32_t left) {
  const uint32_t level = env.level;
  const uint32_t delta = env.delta;
  switch (env.state) {
    case ENV_ATTACK: {
      constexpr uint32_t top = envelope_detail::kAttackTop;
      if (level > top || delta > top) return 0;
      const uint32_t n = delta == 0 ? static_cast<uint32_t>(left) : (top - level) / delta;
      return n < static_cast<uint32_t>(left) ? static_cast<int32_t>(n) : left;
    }
    case ENV_DECAY: {
      const uint64_t floor = uint64_t{env.sustain} * 0x80000u + delta;
      if (floor > 0xFFFFFFFFu) return 0;
      return frames_above(level, static_cast<uint32_t>(floor), delta, left);
    }
    case ENV_RELEASE: return frames_above(level, delta, delta, left);
    default: return 0;
  }
}

// The level after n steps of such a stretch.
inline uint32_t level_after(const SynthEnvelope& env, int32_t n) {
  const uint32_t moved = static_cast<uint32_t>(n) * env.delta;
  return env.state == ENV_ATTACK ? env.level + moved : env.level - moved;
}

// A plain channel (no buzz, ring modulation or wavetable) in its attack,
// decay or release, for as long as its envelope stays in that state: the
// level moves by the same delta every frame, so the only test left per frame
// is whether the next step would end the state. That frame, and whatever
// follows it, is left to the general path. Returns the frame it stopped at.
int32_t plain_adsr_ahead(const SynthEngine& e, SynthChannel& c, const int32_t* osc, int32_t* values, int32_t k,
                         int32_t frames) {
  SynthEnvelope& env = c.envelope;
  const uint32_t level = env.level;
  const uint32_t delta = env.delta;
  const int64_t volume = env.volume;
  if (env.state == ENV_ATTACK && (level > envelope_detail::kAttackTop || delta > envelope_detail::kAttackTop)) {
    // A level that wrapped on an absurd rate: step by step, linear in steps
    // of 1/256 of full gain.
    for (; k < frames; ++k) {
      const uint32_t next = env.level + delta;
      if (next > envelope_detail::kAttackTop) break;
      values[k] = scale_by_volume((int64_t{env.level / 65536} * osc[k]) / 256, volume);
      env.level = next;
    }
    return k;
  }
  const int32_t n = adsr_stretch(env, frames - k);
  if (env.state == ENV_ATTACK) {
    attack_run(level, delta, volume, osc + k, values + k, n);
  } else {
    curve_run(e, level, delta, volume, osc + k, values + k, n);
  }
  env.level = level_after(env, n);
  return k + n;
}

}  // namespace

// The plain paths while the channel has none of `plain_bits` but CHN_ACTIVE,
// frame by frame otherwise.
int32_t synth_env_run(const SynthEngine& e, SynthChannel& c, const int32_t* osc, int32_t* values, int32_t frames,
                      uint32_t plain_bits, bool players_moved) {
  int32_t sounding = 0;
  for (int32_t k = 0; k < frames; ++k) {
    const uint32_t flags = c.flags;
    if ((flags & plain_bits) == (CHN_ACTIVE | CHN_BUZZ) &&
        (c.envelope.state == BUZZ_RISING || c.envelope.state == BUZZ_FALLING)) {
      buzz_ahead(e, c, osc, values, k, frames);
      return frames;
    }
    if ((flags & plain_bits) == CHN_ACTIVE) {
      if (c.envelope.state == ENV_SUSTAIN || c.envelope.state == ENV_DONE) {
        // Its step changes nothing: the level stands to the end of the run.
        sustain_ahead(e, c, osc, values, k, frames);
        return frames;
      }
      const int32_t stop = plain_adsr_ahead(e, c, osc, values, k, frames);
      if (stop > k) {
        sounding = stop;
        k = stop - 1;
        continue;
      }
    } else if ((flags & (CHN_ACTIVE | CHN_BUZZ)) == 0 && (players_moved || (flags & CHN_WAVE) == 0)) {
      // Silent, with no wave player left to move: its envelope held or done
      // changes nothing for the rest of the run, and one that moves only
      // moves its level until the next step ends the state.
      if (c.envelope.state >= ENV_SUSTAIN && c.envelope.state != ENV_RELEASE) return sounding;
      const int32_t n = adsr_stretch(c.envelope, frames - k);
      if (n > 0) {
        c.envelope.level = level_after(c.envelope, n);
        k += n - 1;
        continue;
      }
    }
    if (flags & CHN_ACTIVE) {
      values[k] = before_filter(e, c, players_moved ? flags & ~kWaveBits : flags, osc[k], c.fm.output);
      sounding = k + 1;
    }
    c.flags = synth_env_step(e, flags, c.buzz_shape, c.envelope);
    if (!players_moved && (c.flags & CHN_WAVE)) {
      for (SynthOscillator& o : c.osc) synth_wave_advance(o.player, c.wave);
    }
  }
  return sounding;
}

// The depths of an FM operator's envelope over `count` frames of a stretch
// from `level` moving by `delta` a frame (an attack rising, else a curve
// falling), each step taken before its frame is read, at volume 0..255. The
// curve is worked out rather than looked up, and every value fits in 32 bits
// (a curve value below 65536 over 64, or a level's top 16 bits times 4, times
// a volume below 256), so the vectors take eight frames at a time.
QEV_ALWAYS_INLINE void depth_attack_any(uint32_t level, uint32_t delta, uint32_t volume, int32_t* out, int32_t count) {
  for (int32_t j = 0; j < count; ++j) {
    const uint32_t at = level + static_cast<uint32_t>(j + 1) * delta;
    out[j] = static_cast<int32_t>(((at >> 16) * 4 * volume) >> 7);
  }
}
QEV_WIDE_COPY(depth_attack)

QEV_ALWAYS_INLINE void depth_curve_any(uint32_t level, uint32_t delta, uint32_t volume, int32_t* out, int32_t count) {
  for (int32_t j = 0; j < count; ++j) {
    const uint32_t at = level - static_cast<uint32_t>(j + 1) * delta;
    out[j] = static_cast<int32_t>(((synth_env_curve((at >> 14) & 0x3FF) >> 6) * volume) >> 7);
  }
}
QEV_WIDE_COPY(depth_curve)

// Each frame steps the envelope, then reads its gain. A held state's step
// changes nothing; a stretch whose steps only move the level reads each
// frame's gain from its level in a loop without tests.
void synth_env_gains(const SynthEngine& e, SynthEnvelope& env, int32_t* gains, int32_t frames) {
  int32_t k = 0;
  while (k < frames) {
    const uint8_t state = env.state;
    if (state != ENV_ATTACK && state != ENV_DECAY && state != ENV_RELEASE) {
      std::fill(gains + k, gains + frames, synth_env_apply(e, 0, env, 1024));
      return;
    }
    const int32_t n = adsr_stretch(env, frames - k);
    if (n == 0) {
      synth_env_step(e, 0, 0, env);
      gains[k++] = synth_env_apply(e, 0, env, 1024);
      continue;
    }
    // The frame form's depth, ((x * 1024) / 256 or / 65536 * volume) / 128,
    // of a level or curve value x: all of it is at least 0, so the
    // divisions are shifts.
    const uint32_t level = env.level;
    const uint32_t delta = env.delta;
    const uint32_t volume = env.volume;
    if (state == ENV_ATTACK) {
      QEV_WIDE_PICK(depth_attack, level, delta, volume, gains + k, n);
    } else {
      QEV_WIDE_PICK(depth_curve, level, delta, volume, gains + k, n);
    }
    env.level = level_after(env, n);
    k += n;
  }
}

}  // namespace qev
