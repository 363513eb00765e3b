// The reverb of an effect bus: a two-second ring buffer of stereo frames read
// by sixteen taps that trail the write position at fixed distances. There is
// no feedback: the output is the sum of the taps, each weighting the stored
// left and right values by its own pan gains.
#pragma once

#include <cstdint>

#include "fx/records.h"
#include "fx/wrap.h"

namespace qev {

// Longest tap delay: the buffer holds exactly two seconds.
inline constexpr int32_t REVERB_MAX_DELAY_MS = 2000;
// Highest tap gain (hundredths of a decade): 10^6 x 2048 still fits 32 bits.
inline constexpr int32_t REVERB_MAX_GAIN = 600;
// Gains below this silence a tap outright.
inline constexpr int32_t REVERB_SILENT_GAIN = -761;

// Allocates the zeroed buffer (two seconds of frames) and sets the default
// taps: tap i at 100 x i + 50 ms, gain -30 x (i + 1), centred. A rate of 0, or
// a buffer that cannot be had, leaves the reverb without buffer: it then
// stores nothing and reads silence.
void reverb_init(Reverb& reverb, uint32_t sample_rate);
void reverb_free(Reverb& reverb);

// Places tap `index` (0..15) `delay_ms` behind the write position (limited to
// 0..2000 ms) with a level of 10^(gain / 100) (gain limited to at most 600;
// below -761 the tap is silent) spread by `pan` (0 left .. 64 centre .. 128
// right, clamped). Other indexes are ignored.
void reverb_set_tap(Reverb& reverb, int32_t index, int32_t delay_ms, int32_t gain, int32_t pan);

// Advances the writer and every tap by one frame, then stores (left, right).
// Taps and writer move together, so each tap keeps its distance; a tap with
// delay 0 reads the frame just written.
inline void reverb_write(Reverb& reverb, int32_t left, int32_t right) {
  if (reverb.buffer == nullptr) return;
  const int32_t size = reverb.size;
  for (ReverbTap& tap : reverb.taps) {
    if (++tap.position >= size) tap.position = 0;
  }
  if (++reverb.write_pos >= size) reverb.write_pos = 0;
  int32_t* frame = reverb.buffer + 2 * reverb.write_pos;
  frame[0] = left;
  frame[1] = right;
}

// The sum of the taps. Each product is a 32-bit one (it wraps for very loud
// samples at very high gains) and each quotient is truncated toward zero
// before it is added.
inline void reverb_read(const Reverb& reverb, int32_t& left, int32_t& right) {
  int32_t l = 0;
  int32_t r = 0;
  if (reverb.buffer != nullptr) {
    for (const ReverbTap& tap : reverb.taps) {
      if (tap.gain_left == 0 && tap.gain_right == 0) continue;
      const int32_t* frame = reverb.buffer + 2 * tap.position;
      l = fx_add32(l, fx_mul32(tap.gain_left, frame[0]) / 2048);
      r = fx_add32(r, fx_mul32(frame[1], tap.gain_right) / 2048);
    }
  }
  left = l;
  right = r;
}

}  // namespace qev
