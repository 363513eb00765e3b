// Playback state of one wavetable voice: a 48.16 position moving through a
// wave entry at a 16.16 increment, forwards or backwards. The fetch and the
// advance run for every sounding wave player on every output sample, so they
// are inline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/wide.h"
#include "common/wrap.h"
#include "format/model.h"

namespace qev {

struct WavePlayer {
  uint32_t direction = 0;
  uint8_t playing = 0;
  int64_t position = 0;
  uint32_t increment = 0;
};

namespace wave_detail {

// Samples that can be read: the entry's length, but never past its data.
inline uint32_t readable(const WaveEntry& w) {
  const std::size_t n = w.data.size();
  return n < w.length ? static_cast<uint32_t>(n) : w.length;
}

// One step between sample a and its neighbour b, weight w/65536 of b.
inline int32_t blend(int32_t a, int32_t b, uint32_t w) {
  return static_cast<int32_t>(a + ((int64_t{b} - a) * int64_t{w}) / 65536);
}

}  // namespace wave_detail

// A wave entry's fields as the fetch and the advance read them, taken once
// for a run of frames so that they stay in registers.
struct WaveView {
  const int16_t* data = nullptr;
  uint32_t readable = 0;  // samples that can be read
  uint32_t length = 0;
  uint32_t flags = 0;
  uint32_t loop_begin = 0;
  uint32_t loop_end = 0;
};

// The view of an entry; false for no entry or one without data, which reads
// 0 and never moves a player.
inline bool synth_wave_view(const WaveEntry* entry, WaveView& view) {
  if (entry == nullptr || entry->data.empty()) return false;
  view = WaveView{entry->data.data(), wave_detail::readable(*entry), entry->length, entry->flags,
                  entry->loop_begin, entry->loop_end};
  return true;
}

namespace wave_detail {

// The sample read at `at` by a player moving in direction `Backward`, linearly
// interpolated (with `Interp`) toward the next sample its way, through the
// loop; false outside the sample. A neighbour outside the sample falls back
// to the sample itself. Without `Checked`, the caller knows that `at` lies
// within the readable samples (a read reduced modulo a loop no longer than
// them), and the read never fails.
template <bool Backward, bool Interp, bool Checked = true>
QEV_ALWAYS_INLINE bool read_sample(const WaveView& w, int64_t at, int32_t& v) {
  const int16_t* data = w.data;
  const uint32_t n = w.readable;
  const uint32_t i = static_cast<uint32_t>(static_cast<uint64_t>(at) >> 16);
  if constexpr (Checked) {
    if (i >= n || (i & 0x80000000u)) return false;
  }
  if constexpr (!Interp) {
    v = data[i];
    return true;
  } else {
    const uint32_t frac = static_cast<uint32_t>(at) & 0xFFFF;
    const bool loop_flag = (w.flags & WAVE_LOOP) != 0;
    const bool pingpong = (w.flags & WAVE_PINGPONG) != 0;
    if constexpr (!Backward) {
      uint32_t k = i + 1;
      if (loop_flag && k >= w.loop_end) k = pingpong ? 2 * w.loop_end - k : k - w.loop_end + w.loop_begin;
      v = k >= n ? data[i] : blend(data[i], data[k], frac);
    } else {
      int64_t k = int64_t{i} - 1;
      const int64_t lb = w.loop_begin;
      if (loop_flag && k < lb) k = pingpong ? 2 * lb - k : k - lb + int64_t{w.loop_end};
      v = (k < 0 || k >= int64_t{n}) ? data[i] : blend(data[i], data[k], 65536 - frac);
    }
    return true;
  }
}

// One step of a playing player's position in direction `Backward`, wrapping
// or reflecting in the loop; true when the step turns the player round or
// stops it (a one-shot at its end), which ends a stretch in one direction.
template <bool Backward>
inline bool step(const WaveView& w, int64_t& position, uint32_t increment, uint32_t& direction,
                 uint8_t& playing) {
  const bool loops = (w.flags & WAVE_LOOP) && w.loop_begin != w.loop_end;
  const bool pingpong = (w.flags & WAVE_PINGPONG) != 0;
  const int64_t lb = w.loop_begin;
  const int64_t le = w.loop_end;
  if constexpr (!Backward) {
    position = wrap_add64(position, increment);
    // Its whole samples below an end e: the position, taken unsigned, below
    // e * 65536.
    const auto at = static_cast<uint64_t>(position);
    if (loops) {
      if (at < uint64_t{w.loop_end} << 16) return false;
      if (pingpong) {
        // Reflect at the loop end and run back.
        direction = 1;
        position = wrap_sub64(le * 131072, position);
        return true;
      }
      // Back by one loop length, keeping the overshoot.
      position = wrap_add64(position, (lb - le) * 65536);
      return false;
    }
    if (at < uint64_t{w.length} << 16) return false;
  } else {
    position = wrap_sub64(position, increment);
    if (loops) {
      // Positions just below 0 still count as sample 0 here (division toward
      // zero): the whole samples reach lb from lb * 65536 on, or from -65535
      // for a loop that begins at 0.
      if (position >= (lb == 0 ? -65535 : lb * 65536)) return false;
      if (pingpong) {
        direction = 0;
        position = wrap_sub64(lb * 131072, position);
        return true;
      }
      position = wrap_add64(position, (le - lb) * 65536);
      return false;
    }
    if (position >= 0) return false;
  }
  playing = 0;
  return true;
}

}  // namespace wave_detail

// Back to the start, forward, as hard sync rewinds a player; its rate and
// playing flag stay.
inline void synth_wave_rewind(WavePlayer& p) {
  p.direction = 0;
  p.position = 0;
}

// One sample at a 48.16 position, linearly interpolated toward the next
// sample in the player's direction (through the loop); 0 outside the sample.
inline int32_t synth_wave_view_fetch(const WaveView& w, uint32_t direction, int64_t position) {
  using namespace wave_detail;
  int32_t v = 0;
  const bool interp = (w.flags & WAVE_NO_INTERP) == 0;
  if (direction == 0) {
    interp ? read_sample<false, true>(w, position, v) : read_sample<false, false>(w, position, v);
  } else {
    interp ? read_sample<true, true>(w, position, v) : read_sample<true, false>(w, position, v);
  }
  return v;
}

// Moves a playing player on by its increment, wrapping or reflecting in the
// loop and stopping a one-shot at its end.
inline void synth_wave_view_advance(const WaveView& w, WavePlayer& p) {
  if (p.playing == 0) return;
  if (p.direction == 0) {
    wave_detail::step<false>(w, p.position, p.increment, p.direction, p.playing);
  } else {
    wave_detail::step<true>(w, p.position, p.increment, p.direction, p.playing);
  }
}

// One sample of the entry at a 48.16 position as the player reads it; 0
// without data.
inline int32_t synth_wave_fetch(const WavePlayer& player, const WaveEntry* entry, int64_t position) {
  WaveView w;
  if (!synth_wave_view(entry, w)) return 0;
  return synth_wave_view_fetch(w, player.direction, position);
}

// Moves the player on (see synth_wave_view_advance); without data it stays.
inline void synth_wave_advance(WavePlayer& p, const WaveEntry* entry) {
  WaveView w;
  if (synth_wave_view(entry, w)) synth_wave_view_advance(w, p);
}

namespace wave_detail {

// Where a frame reads: the player's position, or with `Displaced` that
// position moved on by the frame's offset and reduced modulo `span` (an FM
// modulator's displacement of the reads).
template <bool Displaced>
inline int64_t read_at(int64_t position, const uint64_t* offsets, uint64_t span, int32_t k) {
  if constexpr (Displaced) {
    return static_cast<int64_t>((static_cast<uint64_t>(position) + offsets[k]) % span);
  } else {
    return position;
  }
}

// Frames of a playing player at a nonzero increment, from frame k on, while
// it keeps moving in direction `Backward`: the loop and the entry's fields
// stay in registers. Ends after the frame on which the player turns round or
// stops, or at `frames`; returns the frame reached.
// Without `Checked`, every read lies within the readable samples (see
// read_sample).
template <bool Displaced, bool Backward, bool Interp, bool Checked = true>
inline int32_t wave_segment(const WaveView& w, WavePlayer& p, int32_t* acc, int32_t k, int32_t frames,
                            const uint64_t* offsets, uint64_t span) {
  // Copies in registers: the sums written cannot then be taken for writes
  // to the entry's fields or the player's.
  const WaveView view = w;
  const uint32_t increment = p.increment;
  int64_t position = p.position;
  uint32_t direction = p.direction;
  uint8_t playing = p.playing;
  while (k < frames) {
    int32_t v;
    if (read_sample<Backward, Interp, Checked>(view, read_at<Displaced>(position, offsets, span, k), v)) {
      acc[k] = static_cast<int32_t>(static_cast<uint32_t>(acc[k]) + static_cast<uint32_t>(v));
    }
    ++k;
    if (step<Backward>(view, position, increment, direction, playing)) break;
  }
  p.position = position;
  p.direction = direction;
  p.playing = playing;
  return k;
}

// Whether every read reduced modulo `span` (a loop length as a 48.16
// distance) lies within the view's readable samples.
inline bool reads_within(const WaveView& w, uint64_t span) {
  const uint64_t whole = span >> 16;
  return whole <= w.readable && whole <= 0x80000000u;
}

template <bool Displaced>
inline void wave_run(WavePlayer& p, const WaveEntry* entry, int32_t* acc, int32_t frames, const uint64_t* offsets,
                     uint64_t span) {
  // Without data a player reads 0 and never moves; a player that has stopped
  // stays as it is.
  WaveView w;
  if (!synth_wave_view(entry, w) || p.playing == 0) return;
  int32_t k = 0;
  if constexpr (Displaced) {
    if (p.increment != 0 && reads_within(w, span)) {
      // Every displaced read falls within the loop's length of samples.
      const bool interp = (w.flags & WAVE_NO_INTERP) == 0;
      while (k < frames && p.playing != 0) {
        if (p.direction == 0) {
          k = interp ? wave_segment<true, false, true, false>(w, p, acc, k, frames, offsets, span)
                     : wave_segment<true, false, false, false>(w, p, acc, k, frames, offsets, span);
        } else {
          k = interp ? wave_segment<true, true, true, false>(w, p, acc, k, frames, offsets, span)
                     : wave_segment<true, true, false, false>(w, p, acc, k, frames, offsets, span);
        }
      }
      return;
    }
  }
  if (p.increment != 0) {
    // A ping-pong loop turns the player round now and then; each stretch in
    // one direction runs in its own loop.
    const bool interp = (w.flags & WAVE_NO_INTERP) == 0;
    while (k < frames && p.playing != 0) {
      if (p.direction == 0) {
        k = interp ? wave_segment<Displaced, false, true>(w, p, acc, k, frames, offsets, span)
                   : wave_segment<Displaced, false, false>(w, p, acc, k, frames, offsets, span);
      } else {
        k = interp ? wave_segment<Displaced, true, true>(w, p, acc, k, frames, offsets, span)
                   : wave_segment<Displaced, true, false>(w, p, acc, k, frames, offsets, span);
      }
    }
    return;
  }
  // At increment 0 a playing player is silent, but a position outside its
  // loop still moves.
  for (; k < frames; ++k) synth_wave_view_advance(w, p);
}

}  // namespace wave_detail

// The run form: a run of `frames` frames of one player, as the mixer and the
// voice update would run it frame by frame: while it sounds (playing, at a
// nonzero increment) each frame's sample is added into `acc`, and the player
// moves on after every frame. Each stretch in one direction runs in a loop
// of its own, with the entry's fields held in registers. It may assume that
// nothing else moves the player or changes its entry during the run;
// WaveRun.SameSamplesAsFrameByFrame holds it equal to synth_wave_fetch and
// synth_wave_advance frame by frame.
inline void synth_wave_run(WavePlayer& p, const WaveEntry* entry, int32_t* acc, int32_t frames) {
  wave_detail::wave_run<false>(p, entry, acc, frames, nullptr, 0);
}

// The same with each frame's read displaced: moved on by offsets[k] and
// reduced modulo `span` (not 0), as an FM channel's modulator moves them;
// WaveRun.DisplacedReadsAsFrameByFrame holds it to synth_fm_wave_displace and
// the fetch.
inline void synth_wave_run_displaced(WavePlayer& p, const WaveEntry* entry, int32_t* acc, int32_t frames,
                                     const uint64_t* offsets, uint64_t span) {
  wave_detail::wave_run<true>(p, entry, acc, frames, offsets, span);
}

}  // namespace qev
