// The crusher of an effect bus: sample-and-hold downsampling and bit
// reduction of the held values, optionally carrying the quantisation error
// into the next held value, then an output level.
#pragma once

#include <cstdint>

#include "fx/records.h"
#include "common/wrap.h"

namespace qev {

// Sets the rate and clears the held values, errors and counter; gain 128 is
// unity. The mask, hold period and dither setting stay as they were.
void crusher_init(Crusher& crusher, uint32_t sample_rate);

// `downsample` counts samples at 44,100 Hz and is always applied; a negative
// `bits`, `dither` or `gain` leaves that setting as it was. Bits beyond 31
// wrap (bits 32 acts as 0).
void crusher_set(Crusher& crusher, int32_t downsample, int32_t bits, int32_t dither, int32_t gain);

// The offset 0x8000 lifts the signed sample into the unsigned 16-bit range
// before the mask clears its low bits, so crushing rounds toward minus
// infinity. Without error feedback the value is not clamped and its high bits
// survive the mask; with feedback it is clamped to 16 bits first.
inline int32_t crusher_quantise(int32_t value, int32_t error, int32_t mask, bool dither) {
  if (!dither) return wrap_sub32(wrap_add32(value, 0x8000) & mask, 0x8000);
  int32_t x = wrap_add32(wrap_add32(value, 0x8000), error);
  x = x < 0 ? 0 : (x > 0xFFFF ? 0xFFFF : x);
  return (x & mask) - 0x8000;
}

// Holds a new value from the input, carrying the quantisation error on when
// error feedback is on.
inline void crusher_hold(Crusher& crusher, int32_t in_left, int32_t in_right) {
  const bool dither = crusher.dither != 0;
  crusher.held_left = crusher_quantise(in_left, crusher.error_left, crusher.mask, dither);
  crusher.held_right = crusher_quantise(in_right, crusher.error_right, crusher.mask, dither);
  if (dither) {
    crusher.error_left = wrap_add32(crusher.error_left, wrap_sub32(in_left, crusher.held_left));
    crusher.error_right = wrap_add32(crusher.error_right, wrap_sub32(in_right, crusher.held_right));
  }
}

inline void crusher_process(Crusher& crusher, int32_t in_left, int32_t in_right, int32_t& out_left,
                            int32_t& out_right) {
  const int32_t n = crusher.counter;
  crusher.counter = wrap_add32(n, 1);
  if (n >= crusher.period) {
    crusher.counter = 0;
    crusher_hold(crusher, in_left, in_right);
  }
  out_left = wrap_mul32(crusher.held_left, crusher.gain) / 128;
  out_right = wrap_mul32(crusher.held_right, crusher.gain) / 128;
}

// A run of `frames` stereo frames crushed in place, exactly as
// crusher_process frame after frame: the output only changes when a new
// value is held, so its level is worked out once per held value. The
// crusher's words stay in locals for the run (the frames written cannot then
// be taken for them).
inline void crusher_process_run(Crusher& crusher, int32_t* frames_lr, int32_t frames) {
  Crusher c = crusher;
  int32_t out_left = wrap_mul32(c.held_left, c.gain) / 128;
  int32_t out_right = wrap_mul32(c.held_right, c.gain) / 128;
  for (int32_t k = 0; k < frames; ++k) {
    const int32_t n = c.counter;
    c.counter = wrap_add32(n, 1);
    if (n >= c.period) {
      c.counter = 0;
      crusher_hold(c, frames_lr[2 * k], frames_lr[2 * k + 1]);
      out_left = wrap_mul32(c.held_left, c.gain) / 128;
      out_right = wrap_mul32(c.held_right, c.gain) / 128;
    }
    frames_lr[2 * k] = out_left;
    frames_lr[2 * k + 1] = out_right;
  }
  crusher = c;
}

}  // namespace qev
