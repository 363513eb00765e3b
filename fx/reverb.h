// The reverb of an effect bus: a two-second ring buffer of stereo frames read
// by sixteen taps that trail the write position at fixed distances. There is
// no feedback: the output is the sum of the taps, each weighting the stored
// left and right values by its own pan gains.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fx/records.h"
#include "common/wrap.h"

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

// reverb_init in two halves, for a bus that gets its buffer only once a song
// switches its reverb on. reverb_setup sets the rate, the ring's size and the
// default taps but leaves the reverb without buffer: until reverb_allocate
// gives it one it stores nothing and reads silence, and since its writer and
// taps then never move, a buffer allocated later holds exactly what one
// allocated at the start and never written would. reverb_allocate returns
// whether the reverb has its buffer (false for a rate of 0 or no memory).
void reverb_setup(Reverb& reverb, uint32_t sample_rate);
bool reverb_allocate(Reverb& reverb);

// Like reverb_allocate, but the ring holds only as many frames as the
// audible taps reach back (the longest of their distances plus the frame
// just written), at most two seconds; a reverb that has its ring already
// gets a longer one when its audible taps now reach further, keeping what it
// held. A tap reads the frame written its distance ago, or silence before
// the first write, from a ring of any size that reaches that far, so a
// fitted ring echoes exactly as a two-second one while its taps keep within
// it. What it gives up is the history behind its reach: taps that a later
// song sets further back hear silence where the two-second ring would still
// hold the earlier song's oldest echoes. Returns whether the reverb has its
// ring.
bool reverb_allocate_fitted(Reverb& reverb);

// Places tap `index` (0..15) `delay_ms` behind the write position (limited to
// 0..2000 ms; two seconds come round to the write position itself) with a level of 10^(gain / 100) (gain limited to at most 600;
// below -761 the tap is silent) spread by `pan` (0 left .. 64 centre .. 128
// right, clamped). Other indexes are ignored.
void reverb_set_tap(Reverb& reverb, int32_t index, int32_t delay_ms, int32_t gain, int32_t pan);

// Sums ahead the echoes of the next `frames` frames (at most
// REVERB_BLOCK_FRAMES) from every tap that trails by at least that many
// frames. Such a tap reads only frames written before the block, so its share
// is summed tap by tap over consecutive frames of the buffer (a loop that
// compiles to vector code) instead of frame by frame. Until the block ends
// the writes leave the tap positions where they stand and each read adds the
// nearer taps to the summed share. The engine's fill opens blocks only over
// frames that no tick interrupts, so no tap is moved or changed meanwhile; a
// tap set inside a block ends the block first.
void reverb_begin_block(Reverb& reverb, int32_t frames);
// Moves every tap on by the frames written in the open block and closes it.
void reverb_end_block(Reverb& reverb);

// A whole run of `frames` frames at once, when its input is known before any
// of its echoes is needed (the reverb has no feedback): `in` holds the left
// and right input per frame, and the sum of the taps per frame, exactly as
// reverb_write and reverb_read would give them frame by frame, is added into
// `wet` (which may already hold the rest of the bus's output).
// Every tap reads two stretches of consecutive frames: those written before
// the run, straight from the buffer, and those of the run itself, straight
// from `in`; the run is stored afterwards. Closes an open block first.
void reverb_process_block(Reverb& reverb, const int32_t* in, int32_t* wet, int32_t frames);

// Advances the writer and every tap by one frame, then stores (left, right).
// Taps and writer move together, so each tap keeps its distance; a tap with
// delay 0 reads the frame just written. Inside a block the taps are moved
// when it ends.
inline void reverb_write(Reverb& reverb, int32_t left, int32_t right) {
  if (reverb.buffer == nullptr) return;
  const int32_t size = reverb.size;
  if (reverb.block_frames != 0 && reverb.block_done == reverb.block_frames) reverb_end_block(reverb);
  if (reverb.block_frames == 0) {
    for (ReverbTap& tap : reverb.taps) {
      if (++tap.position >= size) tap.position = 0;
    }
  } else {
    ++reverb.block_done;
  }
  if (++reverb.write_pos >= size) reverb.write_pos = 0;
  int32_t* frame = reverb.buffer + 2 * reverb.write_pos;
  frame[0] = left;
  frame[1] = right;
}

// One tap's share of one frame. Each product is a 32-bit one (it wraps for
// very loud samples at very high gains) and each quotient is truncated
// toward zero before it is added.
inline void reverb_add_tap(const ReverbTap& tap, const int32_t* frame, int32_t& left, int32_t& right) {
  left = wrap_add32(left, wrap_mul32(tap.gain_left, frame[0]) / 2048);
  right = wrap_add32(right, wrap_mul32(frame[1], tap.gain_right) / 2048);
}

// The sum of the taps.
inline void reverb_read(const Reverb& reverb, int32_t& left, int32_t& right) {
  int32_t l = 0;
  int32_t r = 0;
  if (reverb.buffer != nullptr) {
    const int32_t done = reverb.block_done;
    if (done == 0) {
      for (int32_t i = 0; i < reverb.audible_count; ++i) {
        const ReverbTap& tap = reverb.taps[reverb.audible[static_cast<size_t>(i)]];
        reverb_add_tap(tap, reverb.buffer + 2 * tap.position, l, r);
      }
    } else {
      // The positions stand at the block's start: the frame a tap reads now
      // lies `done` frames further on.
      l = reverb.block_wet[static_cast<size_t>(2 * done - 2)];
      r = reverb.block_wet[static_cast<size_t>(2 * done - 1)];
      for (int32_t i = 0; i < reverb.near_count; ++i) {
        const ReverbTap& tap = reverb.taps[reverb.near_taps[static_cast<size_t>(i)]];
        int32_t p = tap.position + done;
        if (p >= reverb.size) p -= reverb.size;
        reverb_add_tap(tap, reverb.buffer + 2 * p, l, r);
      }
    }
  }
  left = l;
  right = r;
}

}  // namespace qev
