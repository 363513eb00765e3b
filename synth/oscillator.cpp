#include "synth/oscillator.h"

#include <algorithm>
#include <bit>

#include "common/wide.h"
#include "synth/engine.h"
#include "synth/fm.h"

namespace qev {
namespace {

// The jump and step tables: stored in the program natively; where loops are
// compact (the WebAssembly module, whose size matters more than its start)
// built by the same code when the module starts, as stored they would be
// about 45 KB of it. QEV_TABLE declares a table, QEV_TABLE_BUILDER the
// function that builds it (there compiled for size, on its own: it runs
// once).
#if QEV_COMPACT_LOOPS
#define QEV_TABLE const
#define QEV_TABLE_BUILDER __attribute__((noinline, minsize))
#else
#define QEV_TABLE constexpr
#define QEV_TABLE_BUILDER constexpr
#endif

constexpr uint32_t kPhaseMask = 0xFFFFFF;
// The bit a phase carries out of its 24 bits when it wraps (what hard sync
// listens for).
constexpr uint32_t kPhaseCarry = 0x1000000;
// The noise register clocks when this phase bit changes.
constexpr uint32_t kNoiseClockBit = 0x80000;
constexpr uint32_t kPoly4Taps = 0x18;
constexpr uint32_t kPoly5Taps = 0x28;
constexpr uint32_t kPoly17Taps = 0x24000;
constexpr uint32_t kPoly17ShortTaps = 0x220;

inline uint32_t poly17_taps(const SynthChannel& c) { return (c.lfsr_control & 8) ? kPoly17ShortTaps : kPoly17Taps; }

// The gate of an oscillator's square: poly5, mixed with poly17 or poly4 by
// the control bits.
inline uint32_t gate_of(uint32_t control, uint32_t poly4, uint32_t poly5, uint32_t poly17) {
  switch (control & 3) {
    case 0: return poly5 & poly17;
    case 2: return poly5 & poly4;
    default: return poly5;
  }
}

// Many clocks of a noise register at once, for noise that is not heard but
// keeps clocking. Clocking is linear over the register's bits (shift, tap
// flip and mask alike), so n clocks of any word are the XOR of n clocks of
// each of its four bytes; tables for 16 and 256 clocks take the long
// stretches, single clocks the rest.
struct NoiseJump {
  uint32_t byte[4][256];
};

constexpr uint32_t noise_jump_apply(const NoiseJump& t, uint32_t v) {
  return t.byte[0][v & 0xFF] ^ t.byte[1][(v >> 8) & 0xFF] ^ t.byte[2][(v >> 16) & 0xFF] ^ t.byte[3][v >> 24];
}

// The table for `times` steps, each step any linear map of a register.
template <typename Step>
QEV_TABLE_BUILDER NoiseJump make_noise_jump(Step step, int times) {
  NoiseJump t{};
  for (int b = 0; b < 4; ++b) {
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t r = v << (8 * b);
      for (int n = 0; n < times; ++n) r = step(r);
      t.byte[b][v] = r;
    }
  }
  return t;
}

// 256 clocks as sixteen jumps of 16, which keeps the tables' building short.
QEV_TABLE NoiseJump kNoise16 = make_noise_jump([](uint32_t r) { return synth_osc_clock_noise(r, false); }, 16);
QEV_TABLE NoiseJump kNoise256 = make_noise_jump([](uint32_t r) { return noise_jump_apply(kNoise16, r); }, 16);
QEV_TABLE NoiseJump kShortNoise16 = make_noise_jump([](uint32_t r) { return synth_osc_clock_noise(r, true); }, 16);
QEV_TABLE NoiseJump kShortNoise256 = make_noise_jump([](uint32_t r) { return noise_jump_apply(kShortNoise16, r); }, 16);

inline uint32_t clock_noise_times(uint32_t noise, uint64_t n, bool short_noise) {
  const NoiseJump& by256 = short_noise ? kShortNoise256 : kNoise256;
  const NoiseJump& by16 = short_noise ? kShortNoise16 : kNoise16;
  for (; n >= 256; n -= 256) noise = noise_jump_apply(by256, noise);
  for (; n >= 16; n -= 16) noise = noise_jump_apply(by16, noise);
  for (; n > 0; --n) noise = synth_osc_clock_noise(noise, short_noise);
  return noise;
}

// ---------------------------------------------------------------------------
// Any number of passes: the oscillators step in turn inside each pass, the
// gated square clocking every poly register of the channel at each step.

// The gated square: its output shows the state bit from before this pass;
// every lfsr_period passes the state toggles when the gate lets it.
inline void step_gated_square(SynthChannel& c, SynthOscillator& o) {
  o.lfsr_out = (o.lfsr_bit & 1) ? 0xFFFFu : 0u;
  if (o.lfsr_counter >= o.lfsr_period) {
    o.lfsr_counter = 0;
    o.lfsr_bit ^= gate_of(c.lfsr_control, o.poly4, o.poly5, o.poly17) & 1;
  }
  o.lfsr_counter += 1;
  // All three oscillators' registers clock here, once per oscillator step,
  // so each runs three clocks per pass.
  const uint32_t tap17 = poly17_taps(c);
  for (SynthOscillator& p : c.osc) {
    p.poly4 = synth_osc_clock_poly(p.poly4, kPoly4Taps);
    p.poly5 = synth_osc_clock_poly(p.poly5, kPoly5Taps);
    p.poly17 = synth_osc_clock_poly(p.poly17, tap17);
  }
}

int32_t render_any_passes(SynthChannel& c, uint32_t fm_offset, uint32_t shift) {
  const uint32_t passes = 1u << shift;
  const uint32_t flags = c.flags;
  const bool short_noise = (flags & CHN_SHORT_NOISE) != 0;
  const bool gated = (flags & CHN_LFSR) != 0;
  c.sync_out = 0;
  // The pass values are summed as a 32-bit word, wrapping as such.
  uint32_t sum = 0;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    // Every pass sounds the state from before its own step.
    for (const SynthOscillator& o : c.osc) {
      if (o.increment == 0) continue;
      sum += synth_osc_wave(flags, (fm_offset + o.phase) & kPhaseMask, c.pulse_width, o.noise, o.lfsr_out) - OSC_ZERO_LINE;
    }
    for (int j = 0; j < 3; ++j) {
      SynthOscillator& o = c.osc[j];
      const uint32_t old = o.phase;
      const uint32_t next = old + o.increment;
      if (j == 0) c.sync_out |= next & kPhaseCarry;
      o.phase = next & kPhaseMask;
      // The noise clocks on every change of phase bit 19: 32 times per cycle
      // at audible rates.
      if ((old ^ o.phase) & kNoiseClockBit) o.noise = synth_osc_clock_noise(o.noise, short_noise);
      if (gated) step_gated_square(c, o);
    }
  }
  return static_cast<int32_t>(sum) >> shift;
}

// ---------------------------------------------------------------------------
// Four passes, the engine's oversampling, without the gated square. The
// oscillators then do not touch one another: each runs its four passes on
// its own, and their values add up in any order (the sum is a wrapping
// word). An oscillator whose increment is 0 and whose phase lies within the
// 24-bit cycle (as every step leaves it) neither sounds nor moves, nor can
// its noise clock, so it is skipped outright. The waveform selection `Sel` (the low four flag bits)
// cannot change within a frame, so each selection has its own loop.
//
// Where loops are kept compact (kCompactLoops, the WebAssembly module), only
// none, the single components and the pairs of pulse, triangle and saw have
// their own loops; the other selections, rarer, share one (kMixedSel), which
// reads every component and keeps those of the channel's flags: the same
// words, in a fraction of the code.
constexpr uint32_t kMixedSel = 0x10000;

// The loop that the selection `sel` runs.
constexpr uint32_t loop_sel(uint32_t sel) {
  if (!kCompactLoops) return sel;
  switch (sel) {
    case 0x0:
    case CHN_NOISE:
    case CHN_PULSE:
    case CHN_TRIANGLE:
    case CHN_SAW:
    case CHN_PULSE | CHN_TRIANGLE:
    case CHN_PULSE | CHN_SAW:
    case CHN_TRIANGLE | CHN_SAW: return sel;
    default: return kMixedSel;
  }
}

// The gated square's loop for the selection `sel`. Where loops are compact,
// only the square alone and with pulse have their own; every other
// selection takes the shared loop, which gives the square's words for them
// all: with the square in the AND, no selection leaves all ones.
constexpr uint32_t gated_loop_sel(uint32_t sel) {
  return !kCompactLoops || sel == 0 || sel == CHN_PULSE ? sel : kMixedSel;
}

// synth_osc_wave for the selection `Sel` (with CHN_LFSR for the gated
// square), or with kMixedSel for the components `flags` selects (two or
// more; any with the gated square): each one not selected is ORed to all
// ones, leaving the AND of those selected.
template <uint32_t Sel>
QEV_ALWAYS_INLINE uint32_t osc_wave(uint32_t flags, uint32_t phase, uint32_t pulse_width, uint32_t noise,
                                    uint32_t lfsr_out) {
  if constexpr ((Sel & kMixedSel) == 0) {
    return synth_osc_wave(Sel, phase, pulse_width, noise, lfsr_out);
  } else {
    const auto unless = [flags](uint32_t bit) { return 0u - static_cast<uint32_t>((flags & bit) == 0); };
    uint32_t v = (noise & 0xFFFF) | unless(CHN_NOISE);
    v &= ((phase >> 8) >= (pulse_width << 4) ? 0xFFFFu : 0u) | unless(CHN_PULSE);
    v &= synth_osc_triangle(phase) | unless(CHN_TRIANGLE);
    v &= ((phase >> 8) & 0xFFFF) | unless(CHN_SAW);
    if constexpr ((Sel & CHN_LFSR) != 0) v &= lfsr_out;
    return v;
  }
}

// The shared loop (kMixedSel) is also given the channel's flags, the others
// nothing more.
template <uint32_t Sel, typename... Flags>
inline uint32_t plain_passes(SynthOscillator& o, uint32_t fm_offset, uint32_t pulse_width, bool short_noise,
                             uint32_t& wrapped, uint32_t lfsr_out = 0, Flags... flags) {
  uint32_t phase = o.phase;
  uint32_t noise = o.noise;
  const uint32_t increment = o.increment;
  uint32_t sum = 0;
  uint32_t wrap = 0;
  for (int pass = 0; pass < 4; ++pass) {
    if constexpr ((Sel & kMixedSel) != 0) {
      sum += osc_wave<Sel>((0u + ... + flags), (fm_offset + phase) & kPhaseMask, pulse_width, noise, lfsr_out) -
             OSC_ZERO_LINE;
    } else {
      sum += synth_osc_wave(Sel, (fm_offset + phase) & kPhaseMask, pulse_width, noise, lfsr_out) - OSC_ZERO_LINE;
    }
    const uint32_t next = phase + increment;
    wrap |= next & kPhaseCarry;
    const uint32_t stepped = next & kPhaseMask;
    if ((phase ^ stepped) & kNoiseClockBit) noise = synth_osc_clock_noise(noise, short_noise);
    phase = stepped;
  }
  o.phase = phase;
  o.noise = noise;
  wrapped = wrap;
  return sum;
}

inline bool moves(const SynthOscillator& o) { return (o.increment | (o.phase >> 24)) != 0; }

// A silent oscillator (increment 0) whose phase lies outside the cycle: its
// first step masks the phase into range, and that is all it does.
inline uint32_t settle(SynthOscillator& o) {
  const uint32_t wrap = o.phase & kPhaseCarry;
  o.phase &= kPhaseMask;
  return wrap;
}

template <uint32_t Sel, typename... Flags>
inline uint32_t run_oscillator(SynthOscillator& o, uint32_t fm_offset, uint32_t pulse_width, bool short_noise,
                               uint32_t& wrapped, uint32_t lfsr_out = 0, Flags... flags) {
  if (o.increment != 0) return plain_passes<Sel>(o, fm_offset, pulse_width, short_noise, wrapped, lfsr_out, flags...);
  wrapped = settle(o);
  return 0;
}

template <uint32_t Sel>
inline int32_t render_plain4(SynthChannel& c, uint32_t fm_offset) {
  const bool short_noise = (c.flags & CHN_SHORT_NOISE) != 0;
  const uint32_t pulse_width = c.pulse_width;
  uint32_t sum = 0;
  uint32_t wrapped = 0;
  c.sync_out = 0;
  // Only oscillator 0 restarts the channels that sync to this one.
  if (moves(c.osc[0])) {
    sum += run_oscillator<Sel>(c.osc[0], fm_offset, pulse_width, short_noise, wrapped);
    c.sync_out = wrapped;
  }
  if (moves(c.osc[1])) sum += run_oscillator<Sel>(c.osc[1], fm_offset, pulse_width, short_noise, wrapped);
  if (moves(c.osc[2])) sum += run_oscillator<Sel>(c.osc[2], fm_offset, pulse_width, short_noise, wrapped);
  return static_cast<int32_t>(sum) >> 2;
}

// The rarer selections' frames, where loops are compact, take the passes of
// any count, which read the selection from the flags.
template <>
[[maybe_unused]] inline int32_t render_plain4<kMixedSel>(SynthChannel& c, uint32_t fm_offset) {
  return render_any_passes(c, fm_offset, 2);
}

// The same over a run of frames: each oscillator runs all its frames in one
// loop, its state held in registers, adding each frame's pass sum into `sums`.
// Returns the wrap bit of its last frame.
// With `Fm`, `fm` holds each frame's phase displacement by the channel's FM
// modulator, added to every phase read of that frame. The loop that the
// rarer selections share (kMixedSel) always takes the path that reads the
// noise: its mask leaves the noise out where the flags do not select it.
template <uint32_t Sel, bool Fm>
QEV_ALWAYS_INLINE uint32_t plain_run(SynthOscillator& o, uint32_t flags, uint32_t pulse_width, bool short_noise,
                                     const uint32_t* fm, uint32_t* sums, int32_t frames, uint32_t lfsr_out = 0) {
  uint32_t phase = o.phase;
  const uint32_t increment = o.increment;
  const auto offset = [fm](int32_t k) -> uint32_t {
    if constexpr (Fm) {
      return fm[k];
    } else {
      return 0;
    }
  };
  if constexpr ((Sel & (CHN_NOISE | kMixedSel)) == 0) {
    if (increment < 0x80000) {
      // No noise is heard and a step is shorter than half a noise clock, so
      // phase bit 19 changes at most once per pass: the noise clocks as many
      // times as the phase crosses a multiple of 2^19, and oscillator 0
      // wraps in the last frame if the phase crosses 2^24 in it. Only the
      // values remain to be read pass by pass. A frame's phases follow from
      // its index, with no step carried from frame to frame, so the compiler
      // reads several frames at once in vector registers.
      const uint32_t frame_step = 4 * increment;
      for (int32_t k = 0; k < frames; ++k) {
        const uint32_t first = phase + static_cast<uint32_t>(k) * frame_step + offset(k);
        uint32_t sum = 0;
        for (uint32_t pass = 0; pass < 4; ++pass) {
          sum += osc_wave<Sel>(flags, (first + pass * increment) & kPhaseMask, pulse_width, 0, lfsr_out);
        }
        sums[k] += sum - 4 * OSC_ZERO_LINE;
      }
      phase = (phase + static_cast<uint32_t>(frames) * frame_step) & kPhaseMask;
      const uint64_t start = o.phase;
      const uint64_t end = start + uint64_t{increment} * 4 * static_cast<uint64_t>(frames);
      o.noise = clock_noise_times(o.noise, (end >> 19) - (start >> 19), short_noise);
      o.phase = phase;
      return (end >> 24) != ((end - uint64_t{increment} * 4) >> 24) ? 0x1000000u : 0u;
    }
  } else {
    if (increment < 0x80000) {
      // Noise is heard, but still clocks at most once per pass: its values
      // over the run are clocked out first, one per crossing of a multiple
      // of 2^19, and each pass reads the one for the crossings before it.
      // From a phase within the cycle, 256 frames of such steps stay within
      // 32 bits.
      const uint32_t frame_step = 4 * increment;
      const uint32_t base = phase >> 19;
      const uint32_t clocks = ((phase + static_cast<uint32_t>(frames) * frame_step) >> 19) - base;
      uint32_t values[4 * ENGINE_BLOCK_FRAMES + 1];
      values[0] = o.noise;
      for (uint32_t n = 1; n <= clocks; ++n) values[n] = synth_osc_clock_noise(values[n - 1], short_noise);
      for (int32_t k = 0; k < frames; ++k) {
        const uint32_t at = phase + static_cast<uint32_t>(k) * frame_step;
        const uint32_t first = at + offset(k);
        uint32_t sum = 0;
        for (uint32_t pass = 0; pass < 4; ++pass) {
          const uint32_t noise = values[((at + pass * increment) >> 19) - base];
          sum += osc_wave<Sel>(flags, (first + pass * increment) & kPhaseMask, pulse_width, noise, lfsr_out);
        }
        sums[k] += sum - 4 * OSC_ZERO_LINE;
      }
      const uint32_t end = phase + static_cast<uint32_t>(frames) * frame_step;
      o.noise = values[clocks];
      o.phase = end & kPhaseMask;
      return (end >> 24) != ((end - frame_step) >> 24) ? 0x1000000u : 0u;
    }
  }
  uint32_t noise = o.noise;
  uint32_t wrap = 0;
  for (int32_t k = 0; k < frames; ++k) {
    uint32_t sum = 0;
    wrap = 0;
    for (int pass = 0; pass < 4; ++pass) {
      sum += osc_wave<Sel>(flags, (offset(k) + phase) & kPhaseMask, pulse_width, noise, lfsr_out) - OSC_ZERO_LINE;
      const uint32_t next = phase + increment;
      wrap |= next & kPhaseCarry;
      const uint32_t stepped = next & kPhaseMask;
      if ((phase ^ stepped) & kNoiseClockBit) noise = synth_osc_clock_noise(noise, short_noise);
      phase = stepped;
    }
    sums[k] += sum;
  }
  o.phase = phase;
  o.noise = noise;
  return wrap;
}

// The displacement of every frame of a run without FM, where loops are
// compact.
constexpr uint32_t kNoDisplacement[ENGINE_BLOCK_FRAMES] = {};

template <uint32_t Sel>
QEV_ALWAYS_INLINE void render_plain4_block(SynthChannel& c, int32_t* out, int32_t frames, const uint32_t* fm) {
  const bool short_noise = (c.flags & CHN_SHORT_NOISE) != 0;
  const uint32_t pulse_width = c.pulse_width;
  // Only the run's frames are summed: zeroed here in the run's own vector
  // loop rather than the whole array.
  uint32_t sums[ENGINE_BLOCK_FRAMES];
  for (int32_t k = 0; k < frames; ++k) sums[k] = 0;
  c.sync_out = 0;
  for (int j = 0; j < 3; ++j) {
    SynthOscillator& o = c.osc[j];
    if (o.increment == 0) continue;
    uint32_t wrap;
    if constexpr (kCompactLoops) {
      // One loop with and without FM, reading a run of zeros without.
      wrap = plain_run<Sel, true>(o, c.flags, pulse_width, short_noise, fm != nullptr ? fm : kNoDisplacement, sums,
                                  frames);
    } else {
      wrap = fm != nullptr ? plain_run<Sel, true>(o, c.flags, pulse_width, short_noise, fm, sums, frames)
                           : plain_run<Sel, false>(o, c.flags, pulse_width, short_noise, nullptr, sums, frames);
    }
    // Only oscillator 0 restarts other channels; what stays is its last frame's.
    if (j == 0) c.sync_out = wrap;
  }
  for (int32_t k = 0; k < frames; ++k) out[k] = static_cast<int32_t>(sums[k]) >> 2;
}

// The runs' frame loops read several frames at once in vector registers;
// where the processor has 256-bit integer vectors, a copy built for them
// reads twice as many.
template <uint32_t Sel>
QEV_WIDE void render_plain4_block_wide(SynthChannel& c, int32_t* out, int32_t frames, const uint32_t* fm) {
  render_plain4_block<Sel>(c, out, frames, fm);
}

template <uint32_t Sel>
void render_plain4_run(SynthChannel& c, int32_t* out, int32_t frames, const uint32_t* fm) {
  if (wide_vectors()) {
    render_plain4_block_wide<Sel>(c, out, frames, fm);
  } else {
    render_plain4_block<Sel>(c, out, frames, fm);
  }
}

// ---------------------------------------------------------------------------
// Four passes with the gated square. Every oscillator step clocks all nine
// poly registers of the channel, twelve clocks per frame, but a register is
// only looked at when a gate is tested, once every lfsr_period passes. So
// the registers stay at their frame-start values while the passes run; a
// gate test clocks a copy of the two registers it needs forward to its own
// step, and the frame ends by moving every register twelve clocks on at once.

// Clocking a Galois register is linear over the bits of its value, so n
// clocks of any word are the XOR of n clocks of each of its four bytes.
struct PolyJump {
  uint32_t byte[4][256];
};

QEV_TABLE_BUILDER PolyJump make_jump(uint32_t taps, int clocks) {
  PolyJump t{};
  for (int b = 0; b < 4; ++b) {
    for (uint32_t v = 0; v < 256; ++v) {
      uint32_t r = v << (8 * b);
      for (int n = 0; n < clocks; ++n) r = (r >> 1) ^ ((r & 1) ? taps : 0u);
      t.byte[b][v] = r;
    }
  }
  return t;
}

constexpr int kFrameClocks = 12;  // three steps in each of four passes
QEV_TABLE PolyJump kJump4 = make_jump(kPoly4Taps, kFrameClocks);
QEV_TABLE PolyJump kJump5 = make_jump(kPoly5Taps, kFrameClocks);
QEV_TABLE PolyJump kJump17 = make_jump(kPoly17Taps, kFrameClocks);
QEV_TABLE PolyJump kJump17Short = make_jump(kPoly17ShortTaps, kFrameClocks);

// A register started at 1 never holds a bit above its highest tap: poly4
// and poly5 fit one byte, poly17 three, so the upper bytes' lookups (which
// add nothing for zero bytes) are skipped when they are zero.
constexpr uint32_t jump(const PolyJump& t, uint32_t v) {
  if (v < 0x100) return t.byte[0][v];
  if (v < 0x1000000) return t.byte[0][v & 0xFF] ^ t.byte[1][(v >> 8) & 0xFF] ^ t.byte[2][v >> 16];
  return t.byte[0][v & 0xFF] ^ t.byte[1][(v >> 8) & 0xFF] ^ t.byte[2][(v >> 16) & 0xFF] ^ t.byte[3][v >> 24];
}

// A gate test only looks at bit 0 of a register some clocks on. By the same
// linearity, that bit is the parity of the register's bits under a mask: bit
// i of mask n is bit 0 of the single bit i clocked n times.
struct PolyTap {
  uint32_t mask[kFrameClocks];
};

constexpr PolyTap make_tap(uint32_t taps) {
  PolyTap t{};
  for (int n = 0; n < kFrameClocks; ++n) {
    for (int i = 0; i < 32; ++i) {
      uint32_t r = 1u << i;
      for (int k = 0; k < n; ++k) r = (r >> 1) ^ ((r & 1) ? taps : 0u);
      t.mask[n] |= (r & 1) << i;
    }
  }
  return t;
}

constexpr PolyTap kTap4 = make_tap(kPoly4Taps);
constexpr PolyTap kTap5 = make_tap(kPoly5Taps);
constexpr PolyTap kTap17 = make_tap(kPoly17Taps);
constexpr PolyTap kTap17Short = make_tap(kPoly17ShortTaps);

// The parity of a word: without a population-count instruction in the
// baseline instruction set, the compilers' parity built-in folds the word
// and reads the processor's parity flag, a few instructions.
inline uint32_t parity(uint32_t v) {
#if defined(__GNUC__)
  return static_cast<uint32_t>(__builtin_parity(v));
#else
  return static_cast<uint32_t>(std::popcount(v)) & 1;
#endif
}

// Bit 0 of a register after `clocks` clocks.
inline uint32_t bit_after(const PolyTap& t, uint32_t reg, uint32_t clocks) { return parity(reg & t.mask[clocks]); }

// The three registers an oscillator's gate reads, as they stand at a frame's
// start.
struct PolyRegs {
  uint32_t poly4;
  uint32_t poly5;
  uint32_t poly17;
};

inline PolyRegs regs_of(const SynthOscillator& o) { return {o.poly4, o.poly5, o.poly17}; }

// The gate a square tests `clocks` clocks after the frame's start, for
// registers `r` at that start (gate_of on the registers as they then stand).
inline uint32_t gate_at(const PolyRegs& r, uint32_t control, uint32_t tap17, uint32_t clocks) {
  uint32_t gate = bit_after(kTap5, r.poly5, clocks);
  if ((control & 3) == 0) gate &= bit_after(tap17 == kPoly17Taps ? kTap17 : kTap17Short, r.poly17, clocks);
  if ((control & 3) == 2) gate &= bit_after(kTap4, r.poly4, clocks);
  return gate;
}

inline uint32_t gate_after(const SynthOscillator& o, uint32_t control, uint32_t tap17, uint32_t clocks) {
  return gate_at(regs_of(o), control, tap17, clocks);
}

// Between two gate tests the gated square holds its output: when no
// oscillator's counter reaches its period within the frame's four passes and
// every output already shows its state bit, each oscillator runs its passes
// as a plain one with the square held, its counter moves on by four and the
// registers twelve clocks.
inline bool gates_hold(const SynthChannel& c) {
  for (const SynthOscillator& o : c.osc) {
    if (o.lfsr_counter >= o.lfsr_period || o.lfsr_period - o.lfsr_counter <= 3) return false;
    if (o.lfsr_out != ((o.lfsr_bit & 1) ? 0xFFFFu : 0u)) return false;
  }
  return true;
}

// Every step clocks all three oscillators' registers alike, and every
// restart sets all three alike, so they almost always hold the same values:
// then one jump serves all three.
inline bool registers_agree(const SynthChannel& c) {
  const SynthOscillator* const o = c.osc.data();
  return o[0].poly4 == o[1].poly4 && o[0].poly4 == o[2].poly4 && o[0].poly5 == o[1].poly5 &&
         o[0].poly5 == o[2].poly5 && o[0].poly17 == o[1].poly17 && o[0].poly17 == o[2].poly17;
}

// `agree`: registers_agree(c), which a jump keeps.
inline void jump_registers(SynthChannel& c, uint32_t tap17, bool agree) {
  const PolyJump& jump17 = tap17 == kPoly17Taps ? kJump17 : kJump17Short;
  SynthOscillator* const o = c.osc.data();
  if (agree) {
    const uint32_t poly4 = jump(kJump4, o[0].poly4);
    const uint32_t poly5 = jump(kJump5, o[0].poly5);
    const uint32_t poly17 = jump(jump17, o[0].poly17);
    for (int j = 0; j < 3; ++j) {
      o[j].poly4 = poly4;
      o[j].poly5 = poly5;
      o[j].poly17 = poly17;
    }
    return;
  }
  for (int j = 0; j < 3; ++j) {
    o[j].poly4 = jump(kJump4, o[j].poly4);
    o[j].poly5 = jump(kJump5, o[j].poly5);
    o[j].poly17 = jump(jump17, o[j].poly17);
  }
}

inline bool tests_every_pass(const SynthOscillator& o);
inline void step_silent_square(SynthOscillator& o, uint32_t j, uint32_t control, uint32_t tap17, const PolyRegs& r);

template <uint32_t Sel>
int32_t render_gated4(SynthChannel& c, uint32_t fm_offset) {
  const uint32_t flags = c.flags;
  const bool short_noise = (flags & CHN_SHORT_NOISE) != 0;
  const uint32_t control = c.lfsr_control;
  const uint32_t tap17 = poly17_taps(c);
  c.sync_out = 0;
  uint32_t sum = 0;
  if (gates_hold(c)) {
    uint32_t wrapped = 0;
    for (int j = 0; j < 3; ++j) {
      SynthOscillator& o = c.osc[j];
      if (moves(o)) {
        if constexpr ((Sel & kMixedSel) != 0) {
          sum += run_oscillator<Sel | CHN_LFSR>(o, fm_offset, c.pulse_width, short_noise, wrapped, o.lfsr_out, flags);
        } else {
          sum += run_oscillator<Sel | CHN_LFSR>(o, fm_offset, c.pulse_width, short_noise, wrapped, o.lfsr_out);
        }
        if (j == 0) c.sync_out = wrapped;
      }
      o.lfsr_counter += 4;
    }
    jump_registers(c, tap17, registers_agree(c));
    return static_cast<int32_t>(sum) >> 2;
  }
  // An oscillator that neither sounds nor moves only steps its square, from
  // the registers as they stand at the frame's start: the frame's stepping
  // of silent squares does that at once.
  uint32_t still = 0;
  for (uint32_t j = 0; j < 3; ++j) {
    if (!moves(c.osc[j])) still |= 1u << j;
  }
  for (uint32_t pass = 0; pass < 4; ++pass) {
    for (const SynthOscillator& o : c.osc) {
      if (o.increment == 0) continue;
      if constexpr ((Sel & kMixedSel) != 0) {
        sum += osc_wave<Sel | CHN_LFSR>(flags, (fm_offset + o.phase) & kPhaseMask, c.pulse_width, o.noise, o.lfsr_out) -
               OSC_ZERO_LINE;
      } else {
        sum += synth_osc_wave(Sel | CHN_LFSR, (fm_offset + o.phase) & kPhaseMask, c.pulse_width, o.noise, o.lfsr_out) -
               OSC_ZERO_LINE;
      }
    }
    for (uint32_t j = 0; j < 3; ++j) {
      if ((still >> j) & 1) continue;
      SynthOscillator& o = c.osc[j];
      if (moves(o)) {
        const uint32_t old = o.phase;
        const uint32_t next = old + o.increment;
        if (j == 0) c.sync_out |= next & kPhaseCarry;
        o.phase = next & kPhaseMask;
        if ((old ^ o.phase) & kNoiseClockBit) o.noise = synth_osc_clock_noise(o.noise, short_noise);
      }
      o.lfsr_out = (o.lfsr_bit & 1) ? 0xFFFFu : 0u;
      if (o.lfsr_counter >= o.lfsr_period) {
        o.lfsr_counter = 0;
        // This step's gate sees its registers after the clocks of the steps
        // before it in this frame: three per pass, one per oscillator.
        o.lfsr_bit ^= gate_after(o, control, tap17, 3 * pass + j);
      }
      o.lfsr_counter += 1;
    }
  }
  for (uint32_t j = 0; j < 3; ++j) {
    if ((still >> j) & 1) step_silent_square(c.osc[j], j, control, tap17, regs_of(c.osc[j]));
  }
  jump_registers(c, tap17, registers_agree(c));
  return static_cast<int32_t>(sum) >> 2;
}

// How many frames from now on the gates of the sounding oscillators hold
// (as gates_hold), at most `limit`: a held frame moves their counters on by
// four and leaves their outputs.
inline int32_t frames_gates_hold(const SynthChannel& c, int32_t limit) {
  int32_t frames = limit;
  for (const SynthOscillator& o : c.osc) {
    if (o.increment == 0) continue;
    if (o.lfsr_counter >= o.lfsr_period || o.lfsr_period - o.lfsr_counter <= 3) return 0;
    if (o.lfsr_out != ((o.lfsr_bit & 1) ? 0xFFFFu : 0u)) return 0;
    const uint32_t held = (o.lfsr_period - o.lfsr_counter - 4) / 4 + 1;
    if (held < static_cast<uint32_t>(frames)) frames = static_cast<int32_t>(held);
  }
  return frames;
}

// A silent oscillator's square through one frame's four steps: it is never
// heard, but its state and counter move on as in render_gated4, its gate
// tests reading its registers from the frame's start.
//
// An oscillator never given a pitch has a period of 0, and one of period 1
// tests as often: once its counter has reached the period, every pass tests
// the gate. With poly5 alone as the gate, the flips of a frame add up (XOR)
// to one parity under the XOR of the passes' masks.
struct SilentMasks {
  uint32_t first3[3];  // the first three passes' poly5 masks, XORed, per oscillator
  uint32_t all4[3];    // all four passes'
};

constexpr SilentMasks make_silent_masks() {
  SilentMasks m{};
  for (uint32_t j = 0; j < 3; ++j) {
    m.first3[j] = kTap5.mask[j] ^ kTap5.mask[3 + j] ^ kTap5.mask[6 + j];
    m.all4[j] = m.first3[j] ^ kTap5.mask[9 + j];
  }
  return m;
}

constexpr SilentMasks kSilent5 = make_silent_masks();

// An oscillator that tests its gate on every pass: a period of 0 or 1 with
// the counter there. Its counter ends each frame at 1, so it stays one.
inline bool tests_every_pass(const SynthOscillator& o) { return o.lfsr_period <= 1 && o.lfsr_counter >= o.lfsr_period; }

// `r`: the registers at the frame's start.
inline void step_silent_square(SynthOscillator& o, uint32_t j, uint32_t control, uint32_t tap17, const PolyRegs& r) {
  if (tests_every_pass(o) && (control & 1) != 0) {
    // Every pass tests poly5 alone: the output of the last pass shows the
    // state after three flips, and the counter ends at 1.
    o.lfsr_out = ((o.lfsr_bit ^ parity(r.poly5 & kSilent5.first3[j])) & 1) ? 0xFFFFu : 0u;
    o.lfsr_bit ^= parity(r.poly5 & kSilent5.all4[j]);
    o.lfsr_counter = 1;
    return;
  }
  if (tests_every_pass(o)) {
    // Every pass tests poly5 with poly17 or poly4: four gates, no counting,
    // the second register chosen once.
    const bool with17 = (control & 3) == 0;
    const PolyTap& other = with17 ? (tap17 == kPoly17Taps ? kTap17 : kTap17Short) : kTap4;
    const uint32_t reg = with17 ? r.poly17 : r.poly4;
    const auto gate = [&](uint32_t clocks) {
      return bit_after(kTap5, r.poly5, clocks) & bit_after(other, reg, clocks);
    };
    uint32_t bit = o.lfsr_bit;
    for (uint32_t pass = 0; pass < 3; ++pass) bit ^= gate(3 * pass + j);
    o.lfsr_out = (bit & 1) ? 0xFFFFu : 0u;
    o.lfsr_bit = bit ^ gate(9 + j);
    o.lfsr_counter = 1;
    return;
  }
  for (uint32_t pass = 0; pass < 4; ++pass) {
    o.lfsr_out = (o.lfsr_bit & 1) ? 0xFFFFu : 0u;
    if (o.lfsr_counter >= o.lfsr_period) {
      o.lfsr_counter = 0;
      o.lfsr_bit ^= gate_at(r, control, tap17, 3 * pass + j);
    }
    o.lfsr_counter += 1;
  }
}

// A frame of the three registers from one table per register: the low 18
// bits of an entry are the register a frame (twelve clocks) later, bits 18 to
// 29 the gates of the frame's four passes for the squares that test every
// pass (bit 18 + 4j + pass for oscillator j). Both are linear over the
// register's bits (a gate bit is the parity of the register under a mask),
// so poly17's entry is the XOR of its three bytes' entries. poly4 and poly5
// stay below 32 and 64 (their highest taps), poly17 below 2^18.
constexpr uint32_t kRegisterBits = 0x3FFFF;
constexpr uint32_t kGatesShift = 18;

struct FrameSteps {
  uint32_t poly4[32];
  uint32_t poly5[64];
  uint32_t poly17[2][3][256];  // [short taps][byte]
};

constexpr uint32_t frame_step(const PolyJump& jump, const PolyTap& tap, uint32_t reg, uint32_t byte) {
  uint32_t gates = 0;
  for (uint32_t j = 0; j < 3; ++j) {
    for (uint32_t pass = 0; pass < 4; ++pass) {
      gates |= static_cast<uint32_t>(std::popcount(reg & tap.mask[3 * pass + j]) & 1) << (4 * j + pass);
    }
  }
  return jump.byte[byte][(reg >> (8 * byte)) & 0xFF] | gates << kGatesShift;
}

QEV_TABLE_BUILDER FrameSteps make_frame_steps() {
  FrameSteps t{};
  for (uint32_t v = 0; v < 32; ++v) t.poly4[v] = frame_step(kJump4, kTap4, v, 0);
  for (uint32_t v = 0; v < 64; ++v) t.poly5[v] = frame_step(kJump5, kTap5, v, 0);
  for (uint32_t b = 0; b < 3; ++b) {
    for (uint32_t v = 0; v < 256; ++v) {
      t.poly17[0][b][v] = frame_step(kJump17, kTap17, v << (8 * b), b);
      t.poly17[1][b][v] = frame_step(kJump17Short, kTap17Short, v << (8 * b), b);
    }
  }
  return t;
}

QEV_TABLE FrameSteps kFrameSteps = make_frame_steps();

// Two frames at once, for squares whose gates need no poly17: an entry of
// poly4 or poly5 holds the register two frames on (bits 0-17), the first
// frame's gates (bits 18-29) and the second's (bits 32-43); poly5's also
// the register one frame on (bits 56-61) and its XOR with the register
// (bits 48-53), for the flips of poly5 alone. poly17 moves two frames by
// its bytes, as one frame does.
struct PairSteps {
  uint64_t poly4[32];
  uint64_t poly5[64];
  uint32_t poly17[2][3][256];  // [short taps][byte]
};

constexpr uint64_t pair_step(uint32_t reg, uint32_t first, uint32_t second) {
  const uint32_t next = first & kRegisterBits;
  return uint64_t{second & kRegisterBits} | uint64_t{first >> kGatesShift} << kGatesShift |
         uint64_t{second >> kGatesShift} << 32 | uint64_t{reg ^ next} << 48 | uint64_t{next} << 56;
}

QEV_TABLE_BUILDER PairSteps make_pair_steps() {
  PairSteps p{};
  const FrameSteps& t = kFrameSteps;
  for (uint32_t v = 0; v < 32; ++v) {
    const uint64_t e = pair_step(v, t.poly4[v], t.poly4[t.poly4[v] & kRegisterBits]);
    p.poly4[v] = e & 0xFFFFFFFFFFFFull;  // poly4's gates only
  }
  for (uint32_t v = 0; v < 64; ++v) p.poly5[v] = pair_step(v, t.poly5[v], t.poly5[t.poly5[v] & kRegisterBits]);
  for (uint32_t b = 0; b < 3; ++b) {
    for (uint32_t v = 0; v < 256; ++v) {
      p.poly17[0][b][v] = jump(kJump17, jump(kJump17, v << (8 * b)));
      p.poly17[1][b][v] = jump(kJump17Short, jump(kJump17Short, v << (8 * b)));
    }
  }
  return p;
}

QEV_TABLE PairSteps kPairSteps = make_pair_steps();

// How the squares that test every pass gate: poly5 alone, or with poly17 or
// poly4.
enum class EveryPass { Alone5, With17, With4 };

// The registers and the silent squares through `held` frames, from
// registers that agree and lie in their ranges. The squares that test every
// pass (the common silent case: an oscillator never given a pitch) take
// their flips from the frame steps: with poly5 alone the flips add up (XOR)
// to one parity of the XOR of the frames' poly5; with a second register
// every oscillator's four gates come at once, and bit 4j folds to the
// parity of oscillator j's. The squares that count go frame by frame.
template <EveryPass Gate>
void step_silent_frames(SynthChannel& c, uint32_t every, uint32_t counting, int32_t held, uint32_t control,
                        uint32_t tap17) {
  SynthOscillator* const o = c.osc.data();
  const FrameSteps& t = kFrameSteps;
  const uint32_t(&t17)[3][256] = t.poly17[tap17 == kPoly17Taps ? 0 : 1];
  uint32_t p4 = o[0].poly4, p5 = o[0].poly5, p17 = o[0].poly17;
  uint32_t xor5 = 0;     // poly5 XORed over the frames
  uint32_t last5 = 0;    // poly5 at the last frame's start
  uint32_t flipped = 0;  // bit 4j: oscillator j's flips so far
  uint32_t shown = 0;    // bit 4j: those the last frame's last pass shows
  // Bit 4j of `gates`: the parity of oscillator j's first three gates of a
  // frame, then of all four.
  const auto flip = [&](uint32_t gates) {
    const uint32_t first3 = gates ^ (gates >> 1) ^ (gates >> 2);
    shown = flipped ^ first3;
    flipped ^= first3 ^ (gates >> 3);
  };
  if (counting != 0) {
    // Rare: a silent square given a period. It walks the registers apart.
    PolyRegs r{p4, p5, p17};
    for (int32_t f = 0; f < held; ++f) {
      for (uint32_t j = 0; j < 3; ++j) {
        if ((counting >> j) & 1) step_silent_square(o[j], j, control, tap17, r);
      }
      r = {t.poly4[r.poly4] & kRegisterBits, t.poly5[r.poly5] & kRegisterBits,
           (t17[0][r.poly17 & 0xFF] ^ t17[1][(r.poly17 >> 8) & 0xFF] ^ t17[2][r.poly17 >> 16]) & kRegisterBits};
    }
  }
  int32_t f = 0;
  if constexpr (Gate != EveryPass::With17) {
    const PairSteps& q = kPairSteps;
    const uint32_t(&q17)[3][256] = q.poly17[tap17 == kPoly17Taps ? 0 : 1];
    for (; f + 2 <= held; f += 2) {
      const uint64_t e4 = q.poly4[p4];
      const uint64_t e5 = q.poly5[p5];
      if constexpr (Gate == EveryPass::Alone5) {
        xor5 ^= static_cast<uint32_t>(e5 >> 48) & 0x3F;
        last5 = static_cast<uint32_t>(e5 >> 56);
      } else {
        const uint64_t gates = e4 & e5;
        flip(static_cast<uint32_t>(gates >> kGatesShift) & 0xFFF);
        flip(static_cast<uint32_t>(gates >> 32) & 0xFFF);
      }
      p4 = static_cast<uint32_t>(e4) & kRegisterBits;
      p5 = static_cast<uint32_t>(e5) & kRegisterBits;
      p17 = q17[0][p17 & 0xFF] ^ q17[1][(p17 >> 8) & 0xFF] ^ q17[2][p17 >> 16];
    }
  }
  for (; f < held; ++f) {
    const uint32_t s4 = t.poly4[p4];
    const uint32_t s5 = t.poly5[p5];
    const uint32_t s17 = t17[0][p17 & 0xFF] ^ t17[1][(p17 >> 8) & 0xFF] ^ t17[2][p17 >> 16];
    if constexpr (Gate == EveryPass::Alone5) {
      xor5 ^= p5;
      last5 = p5;
    } else {
      flip((s5 & (Gate == EveryPass::With17 ? s17 : s4)) >> kGatesShift);
    }
    p4 = s4 & kRegisterBits;
    p5 = s5 & kRegisterBits;
    p17 = s17 & kRegisterBits;
  }
  xor5 ^= last5;  // the frames before the last
  for (uint32_t j = 0; j < 3; ++j) {
    if (((every >> j) & 1) == 0) continue;
    SynthOscillator& s = o[j];
    if constexpr (Gate == EveryPass::Alone5) {
      const uint32_t before = s.lfsr_bit ^ parity(xor5 & kSilent5.all4[j]);
      s.lfsr_out = ((before ^ parity(last5 & kSilent5.first3[j])) & 1) ? 0xFFFFu : 0u;
      s.lfsr_bit = before ^ parity(last5 & kSilent5.all4[j]);
    } else {
      s.lfsr_out = ((s.lfsr_bit ^ (shown >> (4 * j))) & 1) ? 0xFFFFu : 0u;
      s.lfsr_bit ^= (flipped >> (4 * j)) & 1;
    }
    s.lfsr_counter = 1;
  }
  for (int j = 0; j < 3; ++j) {
    o[j].poly4 = p4;
    o[j].poly5 = p5;
    o[j].poly17 = p17;
  }
}

// The silent squares and the registers through `held` frames. Every step
// clocks all three oscillators' registers alike, so they almost always
// agree and stay in their ranges, and move on as one through the frame
// steps; otherwise each oscillator's go frame by frame.
inline void step_silent_held(SynthChannel& c, uint32_t silent, int32_t held, uint32_t control, uint32_t tap17) {
  SynthOscillator* const o = c.osc.data();
  const bool agree = registers_agree(c);
  if (!agree || o[0].poly4 >= 32 || o[0].poly5 >= 64 || o[0].poly17 > kRegisterBits) {
    for (int32_t f = 0; f < held; ++f) {
      for (uint32_t j = 0; j < 3; ++j) {
        if ((silent >> j) & 1) step_silent_square(o[j], j, control, tap17, regs_of(o[j]));
      }
      jump_registers(c, tap17, agree);
    }
    return;
  }
  uint32_t every = 0;
  for (uint32_t j = 0; j < 3; ++j) {
    if (((silent >> j) & 1) && tests_every_pass(o[j])) every |= 1u << j;
  }
  const uint32_t counting = silent & ~every;
  if (control & 1) {
    step_silent_frames<EveryPass::Alone5>(c, every, counting, held, control, tap17);
  } else if ((control & 3) == 0) {
    step_silent_frames<EveryPass::With17>(c, every, counting, held, control, tap17);
  } else {
    step_silent_frames<EveryPass::With4>(c, every, counting, held, control, tap17);
  }
}

// The gated square over a run of frames: frames with a gate test of a
// sounding oscillator go one by one through render_gated4; the stretches
// between them, where every sounding square is held, run each sounding
// oscillator as a plain one over the whole stretch, as the plain runs do,
// while the silent ones step their squares and the registers move on frame
// by frame. The oscillators' squares and registers are their own, so the
// order in which they move within a frame does not matter.
template <uint32_t Sel, bool Fm>
QEV_ALWAYS_INLINE void render_gated4_block(SynthChannel& c, int32_t* out, int32_t frames, const uint32_t* fm) {
  const bool short_noise = (c.flags & CHN_SHORT_NOISE) != 0;
  const uint32_t control = c.lfsr_control;
  const uint32_t tap17 = poly17_taps(c);
  int32_t k = 0;
  while (k < frames) {
    const int32_t held = frames_gates_hold(c, frames - k);
    if (held == 0) {
      out[k] = render_gated4<Sel>(c, Fm ? fm[k] : 0);
      ++k;
      continue;
    }
    uint32_t sums[ENGINE_BLOCK_FRAMES];
    for (int32_t f = 0; f < held; ++f) sums[f] = 0;
    c.sync_out = 0;
    uint32_t silent = 0;
    for (uint32_t j = 0; j < 3; ++j) {
      SynthOscillator& o = c.osc[j];
      if (o.increment == 0) {
        silent |= 1u << j;
        continue;
      }
      const uint32_t wrap = plain_run<Sel | CHN_LFSR, Fm>(o, c.flags, c.pulse_width, short_noise, Fm ? fm + k : nullptr,
                                                          sums, held, o.lfsr_out);
      if (j == 0) c.sync_out = wrap;
      o.lfsr_counter += 4 * static_cast<uint32_t>(held);
    }
    step_silent_held(c, silent, held, control, tap17);
    for (int32_t f = 0; f < held; ++f) out[k + f] = static_cast<int32_t>(sums[f]) >> 2;
    k += held;
  }
}

template <uint32_t Sel>
QEV_WIDE void render_gated4_block_wide(SynthChannel& c, int32_t* out, int32_t frames, const uint32_t* fm) {
  if (fm != nullptr) {
    render_gated4_block<Sel, true>(c, out, frames, fm);
  } else {
    render_gated4_block<Sel, false>(c, out, frames, fm);
  }
}

template <uint32_t Sel>
void render_gated4_run(SynthChannel& c, int32_t* out, int32_t frames, const uint32_t* fm) {
  if constexpr (kCompactLoops) {
    // One loop with and without FM, reading a run of zeros without.
    render_gated4_block<Sel, true>(c, out, frames, fm != nullptr ? fm : kNoDisplacement);
  } else if (wide_vectors()) {
    render_gated4_block_wide<Sel>(c, out, frames, fm);
  } else if (fm != nullptr) {
    render_gated4_block<Sel, true>(c, out, frames, fm);
  } else {
    render_gated4_block<Sel, false>(c, out, frames, fm);
  }
}

}  // namespace

void synth_osc_restart(SynthOscillator& o) {
  o.phase = 0;
  o.noise = OSC_NOISE_SEED;
  o.poly4 = o.poly5 = o.poly17 = 1;
  o.lfsr_counter = 0;
}

void synth_osc_reset(SynthOscillator& o) {
  synth_wave_rewind(o.player);
  synth_osc_restart(o);
}

int32_t synth_osc_render(const SynthEngine& e, SynthChannel& c, uint32_t fm_offset) {
  const uint32_t shift = e.oversample_shift < OSC_MAX_OVERSAMPLE_SHIFT ? e.oversample_shift : OSC_MAX_OVERSAMPLE_SHIFT;
  if (shift != 2) return render_any_passes(c, fm_offset, shift);
  if (c.flags & CHN_LFSR) {
    switch (c.flags & (CHN_NOISE | CHN_PULSE | CHN_TRIANGLE | CHN_SAW)) {
      case 0x0: return render_gated4<gated_loop_sel(0x0)>(c, fm_offset);
      case 0x1: return render_gated4<gated_loop_sel(0x1)>(c, fm_offset);
      case 0x2: return render_gated4<gated_loop_sel(0x2)>(c, fm_offset);
      case 0x3: return render_gated4<gated_loop_sel(0x3)>(c, fm_offset);
      case 0x4: return render_gated4<gated_loop_sel(0x4)>(c, fm_offset);
      case 0x5: return render_gated4<gated_loop_sel(0x5)>(c, fm_offset);
      case 0x6: return render_gated4<gated_loop_sel(0x6)>(c, fm_offset);
      case 0x7: return render_gated4<gated_loop_sel(0x7)>(c, fm_offset);
      case 0x8: return render_gated4<gated_loop_sel(0x8)>(c, fm_offset);
      case 0x9: return render_gated4<gated_loop_sel(0x9)>(c, fm_offset);
      case 0xA: return render_gated4<gated_loop_sel(0xA)>(c, fm_offset);
      case 0xB: return render_gated4<gated_loop_sel(0xB)>(c, fm_offset);
      case 0xC: return render_gated4<gated_loop_sel(0xC)>(c, fm_offset);
      case 0xD: return render_gated4<gated_loop_sel(0xD)>(c, fm_offset);
      case 0xE: return render_gated4<gated_loop_sel(0xE)>(c, fm_offset);
      default: return render_gated4<gated_loop_sel(0xF)>(c, fm_offset);
    }
  }
  switch (c.flags & (CHN_NOISE | CHN_PULSE | CHN_TRIANGLE | CHN_SAW)) {
    case 0x0: return render_plain4<loop_sel(0x0)>(c, fm_offset);
    case 0x1: return render_plain4<loop_sel(0x1)>(c, fm_offset);
    case 0x2: return render_plain4<loop_sel(0x2)>(c, fm_offset);
    case 0x3: return render_plain4<loop_sel(0x3)>(c, fm_offset);
    case 0x4: return render_plain4<loop_sel(0x4)>(c, fm_offset);
    case 0x5: return render_plain4<loop_sel(0x5)>(c, fm_offset);
    case 0x6: return render_plain4<loop_sel(0x6)>(c, fm_offset);
    case 0x7: return render_plain4<loop_sel(0x7)>(c, fm_offset);
    case 0x8: return render_plain4<loop_sel(0x8)>(c, fm_offset);
    case 0x9: return render_plain4<loop_sel(0x9)>(c, fm_offset);
    case 0xA: return render_plain4<loop_sel(0xA)>(c, fm_offset);
    case 0xB: return render_plain4<loop_sel(0xB)>(c, fm_offset);
    case 0xC: return render_plain4<loop_sel(0xC)>(c, fm_offset);
    case 0xD: return render_plain4<loop_sel(0xD)>(c, fm_offset);
    case 0xE: return render_plain4<loop_sel(0xE)>(c, fm_offset);
    default: return render_plain4<loop_sel(0xF)>(c, fm_offset);
  }
}

bool synth_osc_runs_ahead(const SynthEngine& e, const SynthChannel& c) {
  if (e.oversample_shift != 2) return false;
  // A phase outside the cycle is first masked into it frame by frame.
  for (const SynthOscillator& o : c.osc) {
    if (o.phase > kPhaseMask) return false;
  }
  return true;
}

bool synth_osc_render_block(const SynthEngine& e, SynthChannel& c, int32_t* out, int32_t frames,
                            uint32_t* fm_outputs) {
  if (frames <= 0 || frames > ENGINE_BLOCK_FRAMES || !synth_osc_runs_ahead(e, c)) return false;
  // The modulator depends on nothing but itself, so it runs through the
  // whole run first, leaving each frame's displacement of the phases.
  uint32_t displacement[ENGINE_BLOCK_FRAMES];
  const uint32_t* fm = nullptr;
  if (c.flags & CHN_FM) {
    synth_fm_run(e, c.fm, displacement, fm_outputs, frames);
    fm = displacement;
  }
  if (c.flags & CHN_LFSR) {
    switch (c.flags & (CHN_NOISE | CHN_PULSE | CHN_TRIANGLE | CHN_SAW)) {
      case 0x0: render_gated4_run<gated_loop_sel(0x0)>(c, out, frames, fm); break;
      case 0x1: render_gated4_run<gated_loop_sel(0x1)>(c, out, frames, fm); break;
      case 0x2: render_gated4_run<gated_loop_sel(0x2)>(c, out, frames, fm); break;
      case 0x3: render_gated4_run<gated_loop_sel(0x3)>(c, out, frames, fm); break;
      case 0x4: render_gated4_run<gated_loop_sel(0x4)>(c, out, frames, fm); break;
      case 0x5: render_gated4_run<gated_loop_sel(0x5)>(c, out, frames, fm); break;
      case 0x6: render_gated4_run<gated_loop_sel(0x6)>(c, out, frames, fm); break;
      case 0x7: render_gated4_run<gated_loop_sel(0x7)>(c, out, frames, fm); break;
      case 0x8: render_gated4_run<gated_loop_sel(0x8)>(c, out, frames, fm); break;
      case 0x9: render_gated4_run<gated_loop_sel(0x9)>(c, out, frames, fm); break;
      case 0xA: render_gated4_run<gated_loop_sel(0xA)>(c, out, frames, fm); break;
      case 0xB: render_gated4_run<gated_loop_sel(0xB)>(c, out, frames, fm); break;
      case 0xC: render_gated4_run<gated_loop_sel(0xC)>(c, out, frames, fm); break;
      case 0xD: render_gated4_run<gated_loop_sel(0xD)>(c, out, frames, fm); break;
      case 0xE: render_gated4_run<gated_loop_sel(0xE)>(c, out, frames, fm); break;
      default: render_gated4_run<gated_loop_sel(0xF)>(c, out, frames, fm); break;
    }
    return true;
  }
  switch (c.flags & (CHN_NOISE | CHN_PULSE | CHN_TRIANGLE | CHN_SAW)) {
    case 0x0: render_plain4_run<loop_sel(0x0)>(c, out, frames, fm); break;
    case 0x1: render_plain4_run<loop_sel(0x1)>(c, out, frames, fm); break;
    case 0x2: render_plain4_run<loop_sel(0x2)>(c, out, frames, fm); break;
    case 0x3: render_plain4_run<loop_sel(0x3)>(c, out, frames, fm); break;
    case 0x4: render_plain4_run<loop_sel(0x4)>(c, out, frames, fm); break;
    case 0x5: render_plain4_run<loop_sel(0x5)>(c, out, frames, fm); break;
    case 0x6: render_plain4_run<loop_sel(0x6)>(c, out, frames, fm); break;
    case 0x7: render_plain4_run<loop_sel(0x7)>(c, out, frames, fm); break;
    case 0x8: render_plain4_run<loop_sel(0x8)>(c, out, frames, fm); break;
    case 0x9: render_plain4_run<loop_sel(0x9)>(c, out, frames, fm); break;
    case 0xA: render_plain4_run<loop_sel(0xA)>(c, out, frames, fm); break;
    case 0xB: render_plain4_run<loop_sel(0xB)>(c, out, frames, fm); break;
    case 0xC: render_plain4_run<loop_sel(0xC)>(c, out, frames, fm); break;
    case 0xD: render_plain4_run<loop_sel(0xD)>(c, out, frames, fm); break;
    case 0xE: render_plain4_run<loop_sel(0xE)>(c, out, frames, fm); break;
    default: render_plain4_run<loop_sel(0xF)>(c, out, frames, fm); break;
  }
  return true;
}

void synth_osc_sync(SynthEngine& e) {
  for (int32_t i = 0; i < e.channel_count; ++i) {
    SynthChannel& c = e.channels[static_cast<size_t>(i)];
    if ((c.flags & CHN_SYNC) == 0) continue;
    if ((e.block_channels >> i) & 1) {
      // Its oscillators restarted in the run's render; its players, which
      // move in this mix, rewind on the same frames.
      if (((e.block_synced & e.block_restarts[e.block_frame]) >> i) & 1) {
        for (SynthOscillator& o : c.osc) synth_wave_rewind(o.player);
      }
      continue;
    }
    // Channels beyond the count are not rendered and never wrap.
    const int32_t src = c.sync_source;
    if (src >= e.channel_count || e.channels[static_cast<size_t>(src)].sync_out == 0) continue;
    for (SynthOscillator& o : c.osc) synth_osc_reset(o);
  }
}

void synth_set_waveform(SynthChannel& c, uint32_t waveform) {
  c.flags = (c.flags & ~CHN_WAVEFORM_MASK) | (waveform & CHN_WAVEFORM_MASK);
}

// Hard sync over a run. Oscillator 0's carries depend on nothing but its
// phase and increment and on the channel's own restarts, so stepping only
// the oscillator 0 phases of the channels that sync or are synced to, frame
// by frame, finds every restart of the run first; each synced channel then
// renders its oscillators in the stretches between its restarts.

namespace {

// Whether a synced channel can render ahead: its oscillators can. Its wave
// players rewind on the restarts where they run (wave_voice.h), ahead or
// frame by frame.
bool sync_runs_ahead(const SynthEngine& e, const SynthChannel& c) { return synth_osc_runs_ahead(e, c); }

}  // namespace

// A synced channel that cannot render ahead restarts in the frame-by-frame
// mix from its source's wrap of each frame, so that source runs frame by
// frame as well, and so on up the chain.
uint32_t synth_osc_sync_bound(const SynthEngine& e, int32_t count) {
  const SynthChannel* const channels = e.channels.data();
  uint32_t bound = 0;
  for (int32_t i = 0; i < count; ++i) {
    if ((channels[i].flags & CHN_SYNC) && !sync_runs_ahead(e, channels[i])) bound |= 1u << i;
  }
  for (bool changed = bound != 0; changed;) {
    changed = false;
    for (uint32_t m = bound; m != 0; m &= m - 1) {
      const SynthChannel& c = channels[std::countr_zero(m)];
      if ((c.flags & CHN_SYNC) && c.sync_source < count && ((bound >> c.sync_source) & 1) == 0) {
        bound |= 1u << c.sync_source;
        changed = true;
      }
    }
  }
  return bound;
}

// Channels beyond the count are never rendered and never wrap.
namespace {

// The frames the restarts of a run are found in. Frame by frame: each
// followed oscillator 0 steps its four passes.
void plan_frame_by_frame(uint32_t stepped, uint32_t restarting, const uint8_t* source, uint32_t* phase,
                         const uint32_t* increment, int32_t frames, uint32_t* restarts) {
  for (int32_t k = 0; k < frames; ++k) {
    uint32_t wrapped = 0;
    for (uint32_t m = stepped; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      wrapped |= synth_osc_frame_wrap(phase[i], increment[i]) << i;
    }
    uint32_t restart = 0;
    for (uint32_t m = restarting; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      restart |= ((wrapped >> source[i]) & 1) << i;
    }
    for (uint32_t m = restart; m != 0; m &= m - 1) phase[std::countr_zero(m)] = 0;
    restarts[k] = restart;
  }
}

// The frame, counted from the one whose start is at `phase`, in which a
// phase stepping `step` a frame next reaches the cycle's end; beyond any run
// for a phase that stands.
inline int32_t frames_to_wrap(uint32_t phase, uint32_t step) {
  if (step == 0) return ENGINE_BLOCK_FRAMES;
  const uint32_t n = (kPhaseCarry - phase - 1) / step;
  return n < static_cast<uint32_t>(ENGINE_BLOCK_FRAMES) ? static_cast<int32_t>(n) : ENGINE_BLOCK_FRAMES;
}

// The same from wrap to wrap. With every increment below a cycle and every
// phase within it, a pass carries out of the cycle exactly when the phase
// crosses its end, so a frame wraps exactly when its start phase plus four
// increments reaches 2^24, and its end phase is that sum masked to the cycle:
// each followed oscillator 0 is a phase stepping four increments a frame.
// Between two frames in which something wraps nothing restarts, so only
// those frames are visited.
void plan_wrap_by_wrap(uint32_t stepped, uint32_t restarting, const uint8_t* source, const uint32_t* start_phase,
                       const uint32_t* increment, int32_t frames, uint32_t* restarts) {
  uint32_t phase[ENGINE_CHANNELS];  // at the start of frame at[i]
  uint32_t step[ENGINE_CHANNELS];
  int32_t at[ENGINE_CHANNELS];
  int32_t next[ENGINE_CHANNELS];  // the frame of its next wrap
  for (uint32_t m = stepped; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    phase[i] = start_phase[i];
    step[i] = 4 * increment[i];
    at[i] = 0;
    next[i] = frames_to_wrap(phase[i], step[i]);
  }
  std::fill_n(restarts, frames, 0u);
  for (;;) {
    int32_t k = frames;
    for (uint32_t m = stepped; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      k = next[i] < k ? next[i] : k;
    }
    if (k >= frames) return;
    uint32_t wrapped = 0;
    for (uint32_t m = stepped; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      if (next[i] != k) continue;
      wrapped |= 1u << i;
      // The cycle is 2^24, so the product may wrap in 32 bits.
      phase[i] = (phase[i] + static_cast<uint32_t>(k + 1 - at[i]) * step[i]) & kPhaseMask;
      at[i] = k + 1;
      next[i] = k + 1 + frames_to_wrap(phase[i], step[i]);
    }
    uint32_t restart = 0;
    for (uint32_t m = restarting; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      restart |= ((wrapped >> source[i]) & 1) << i;
    }
    for (uint32_t m = restart; m != 0; m &= m - 1) {
      const int i = std::countr_zero(m);
      phase[i] = 0;
      at[i] = k + 1;
      next[i] = k + 1 + frames_to_wrap(0, step[i]);
    }
    restarts[k] = restart;
  }
}

}  // namespace

uint32_t synth_osc_plan_sync(const SynthEngine& e, int32_t count, uint32_t bound, int32_t frames, uint32_t* restarts) {
  const SynthChannel* const channels = e.channels.data();
  uint32_t restarting = 0;  // every synced channel, ahead or bound
  uint32_t stepped = 0;     // channels whose oscillator 0 is followed
  uint8_t source[ENGINE_CHANNELS];
  for (int32_t i = 0; i < count; ++i) {
    const SynthChannel& c = channels[i];
    if ((c.flags & CHN_SYNC) == 0 || c.sync_source >= count) continue;
    source[i] = c.sync_source;
    restarting |= 1u << i;
    stepped |= (1u << i) | (1u << c.sync_source);
  }
  const uint32_t synced = restarting & ~bound;
  if (synced == 0) return 0;
  uint32_t phase[ENGINE_CHANNELS];
  uint32_t increment[ENGINE_CHANNELS];
  uint32_t beyond = 0;  // a phase outside the cycle or an increment of a cycle or more
  for (uint32_t m = stepped; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    phase[i] = channels[i].osc[0].phase;
    increment[i] = channels[i].osc[0].increment;
    beyond |= phase[i] | increment[i];
  }
  if (beyond <= kPhaseMask) {
    plan_wrap_by_wrap(stepped, restarting, source, phase, increment, frames, restarts);
  } else {
    plan_frame_by_frame(stepped, restarting, source, phase, increment, frames, restarts);
  }
  return synced;
}

// A restart after a frame starts the next stretch from the cycle's start.
// The modulator runs on through the restarts.
void synth_osc_render_synced(const SynthEngine& e, SynthChannel& c, int32_t index, const uint32_t* restarts,
                             int32_t* out, int32_t frames, uint32_t* fm_outputs) {
  int32_t from = 0;
  const auto render = [&](int32_t to) {
    synth_osc_render_block(e, c, out + from, to - from, fm_outputs != nullptr ? fm_outputs + from : nullptr);
  };
  for (int32_t k = 0; k < frames; ++k) {
    if (((restarts[k] >> index) & 1) == 0) continue;
    render(k + 1);
    for (SynthOscillator& o : c.osc) synth_osc_restart(o);
    from = k + 1;
  }
  if (from < frames) render(frames);
}

}  // namespace qev
