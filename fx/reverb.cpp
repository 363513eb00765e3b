#include "fx/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/wide.h"

namespace qev {
namespace {

void list_audible_taps(Reverb& reverb) {
  reverb.audible_count = 0;
  for (int32_t i = 0; i < FX_REVERB_TAPS; ++i) {
    const ReverbTap& tap = reverb.taps[static_cast<size_t>(i)];
    if (tap.gain_left != 0 || tap.gain_right != 0) {
      reverb.audible[static_cast<size_t>(reverb.audible_count++)] = static_cast<uint8_t>(i);
    }
  }
}

// One tap's share of a run of consecutive frames, added into the block's
// sums. The loop compiles to vector code, wide where the processor allows.
inline void add_tap_run_any(int32_t* wet, const int32_t* frames, int32_t count, int32_t gain_left,
                            int32_t gain_right) {
  for (int32_t k = 0; k < count; ++k) {
    wet[2 * k] = wrap_add32(wet[2 * k], wrap_mul32(gain_left, frames[2 * k]) / 2048);
    wet[2 * k + 1] = wrap_add32(wet[2 * k + 1], wrap_mul32(frames[2 * k + 1], gain_right) / 2048);
  }
}

QEV_WIDE void add_tap_run_wide(int32_t* wet, const int32_t* frames, int32_t count, int32_t gain_left,
                               int32_t gain_right) {
  add_tap_run_any(wet, frames, count, gain_left, gain_right);
}

void add_tap_run(int32_t* wet, const int32_t* frames, int32_t count, int32_t gain_left, int32_t gain_right) {
  if (wide_vectors()) {
    add_tap_run_wide(wet, frames, count, gain_left, gain_right);
  } else {
    add_tap_run_any(wet, frames, count, gain_left, gain_right);
  }
}

// A tap's share of the `count` stored frames after its position, wrapping
// at the buffer's end.
void add_stored_frames(const Reverb& reverb, const ReverbTap& tap, int32_t* wet, int32_t count) {
  int32_t start = tap.position + 1;
  if (start >= reverb.size) start = 0;
  const int32_t first = std::min(count, reverb.size - start);
  add_tap_run(wet, reverb.buffer + 2 * start, first, tap.gain_left, tap.gain_right);
  if (first < count) add_tap_run(wet + 2 * first, reverb.buffer, count - first, tap.gain_left, tap.gain_right);
}

// How many frames the tap trails the writer by.
int32_t tap_distance(const Reverb& reverb, const ReverbTap& tap) {
  const int32_t distance = reverb.write_pos - tap.position;
  return distance < 0 ? distance + reverb.size : distance;
}

// Two seconds of frames: the longest distance a tap can trail by, which
// comes round to the write position itself.
int32_t reverb_span(const Reverb& reverb) {
  return 2 * reverb.sample_rate;
}

// How many frames a tap set to `delay_ms` trails the writer by.
int32_t delay_distance(const Reverb& reverb, int32_t delay_ms) {
  const int32_t span = reverb_span(reverb);
  if (span <= 0) return 0;
  return (delay_ms * reverb.sample_rate) / 1000 % span;
}

// Places the tap its distance behind the write position. Taps and writer
// move together, so a tap's position follows from its delay wherever the
// writer stands, in a ring of any size.
void place_tap(Reverb& reverb, ReverbTap& tap) {
  if (reverb.size <= 0) {
    tap.position = 0;
    return;
  }
  if (reverb.size == reverb_span(reverb)) {
    tap.position = ((tap.delay_ms * reverb.sample_rate) / -1000 + reverb.write_pos + reverb.size) % reverb.size;
    return;
  }
  // A silent tap beyond a fitted ring's reach reads nothing; it only has to
  // stand inside the ring.
  const int32_t distance = delay_distance(reverb, tap.delay_ms) % reverb.size;
  tap.position = (reverb.write_pos - distance + reverb.size) % reverb.size;
}

// The frames the audible taps reach back: the longest distance, plus the
// frame just written.
int32_t audible_reach(const Reverb& reverb) {
  int32_t longest = 0;
  for (int32_t i = 0; i < reverb.audible_count; ++i) {
    const ReverbTap& tap = reverb.taps[reverb.audible[static_cast<size_t>(i)]];
    longest = std::max(longest, delay_distance(reverb, tap.delay_ms));
  }
  return longest + 1;
}

void move_taps(Reverb& reverb, int32_t frames) {
  for (ReverbTap& tap : reverb.taps) {
    tap.position += frames;
    if (tap.position >= reverb.size) tap.position -= reverb.size;
  }
}

}  // namespace

void reverb_setup(Reverb& reverb, uint32_t sample_rate) {
  reverb_free(reverb);
  reverb = Reverb{};
  const auto rate = static_cast<int32_t>(std::min(sample_rate, FX_MAX_SAMPLE_RATE));
  reverb.sample_rate = rate;
  reverb.size = 2 * rate;
  for (int32_t i = 0; i < FX_REVERB_TAPS; ++i) reverb_set_tap(reverb, i, 100 * i + 50, -30 * (i + 1), 64);
}

bool reverb_allocate(Reverb& reverb) {
  if (reverb.buffer != nullptr) return true;
  if (reverb.size <= 0) return false;
  // Zeroed memory straight from the allocator: the pages become resident as
  // the writer reaches them, not all at once.
  reverb.buffer = static_cast<int32_t*>(std::calloc(2 * static_cast<size_t>(reverb.size), sizeof(int32_t)));
  return reverb.buffer != nullptr;
}

bool reverb_allocate_fitted(Reverb& reverb) {
  const int32_t span = reverb_span(reverb);
  if (span <= 0) return false;
  reverb_end_block(reverb);
  // Never shorter than the runs the engine mixes at once, so that those keep
  // reading whole stretches of the ring.
  const int32_t size = std::min(span, std::max(audible_reach(reverb), 4 * REVERB_BLOCK_FRAMES));
  if (reverb.buffer != nullptr && size <= reverb.size) return true;
  auto* ring = static_cast<int32_t*>(std::calloc(2 * static_cast<size_t>(size), sizeof(int32_t)));
  if (ring == nullptr) return reverb.buffer != nullptr;
  int32_t write_pos = 0;
  if (reverb.buffer != nullptr) {
    // What the old ring held, oldest frame first, ends at the new write
    // position; the frames before it are silence.
    const int32_t old = reverb.size;
    const int32_t oldest = reverb.write_pos + 1 < old ? reverb.write_pos + 1 : 0;
    std::copy(reverb.buffer + 2 * oldest, reverb.buffer + 2 * old, ring);
    std::copy(reverb.buffer, reverb.buffer + 2 * oldest, ring + 2 * (old - oldest));
    write_pos = old - 1;
    std::free(reverb.buffer);
  }
  reverb.buffer = ring;
  reverb.size = size;
  reverb.write_pos = write_pos;
  for (ReverbTap& tap : reverb.taps) place_tap(reverb, tap);
  return true;
}

void reverb_init(Reverb& reverb, uint32_t sample_rate) {
  reverb_setup(reverb, sample_rate);
  if (!reverb_allocate(reverb)) reverb.size = 0;
  // Without a buffer every tap stands at 0, as a zero-sized ring places it.
  if (reverb.size == 0) {
    for (ReverbTap& tap : reverb.taps) tap.position = 0;
  }
}

void reverb_free(Reverb& reverb) {
  std::free(reverb.buffer);
  reverb.buffer = nullptr;
  reverb.size = 0;
  reverb.write_pos = 0;
  reverb.block_frames = 0;
  reverb.block_done = 0;
  reverb.near_count = 0;
}

void reverb_set_tap(Reverb& reverb, int32_t index, int32_t delay_ms, int32_t gain, int32_t pan) {
  if (index < 0 || index >= FX_REVERB_TAPS) return;
  reverb_end_block(reverb);
  ReverbTap& tap = reverb.taps[index];

  // Within two seconds the tap never trails by more than the whole buffer, so
  // the dividend below stays non-negative; a delay of exactly two seconds
  // lands on the write position itself.
  delay_ms = std::clamp(delay_ms, 0, REVERB_MAX_DELAY_MS);
  gain = std::min(gain, REVERB_MAX_GAIN);

  tap.delay_ms = delay_ms;
  place_tap(reverb, tap);

  if (gain < REVERB_SILENT_GAIN) {
    tap.gain_left = 0;
    tap.gain_right = 0;
    list_audible_taps(reverb);
    return;
  }
  // Level on a logarithmic scale: 0 is unity (2048), -100 a tenth, +100 ten
  // times; the pan angle runs over a quarter turn like the channel panning.
  const auto level = static_cast<int32_t>(std::pow(10.0, gain * 0.01) * 2048.0);
  const double angle = std::clamp(pan, 0, 128) * 0.012271846303085129;
  tap.gain_left = static_cast<int32_t>(level * std::cos(angle));
  tap.gain_right = static_cast<int32_t>(level * std::sin(angle));
  list_audible_taps(reverb);
}

void reverb_begin_block(Reverb& reverb, int32_t frames) {
  reverb_end_block(reverb);
  const int32_t size = reverb.size;
  frames = std::min({frames, REVERB_BLOCK_FRAMES, size});
  if (reverb.buffer == nullptr || frames <= 0) return;
  int32_t* wet = reverb.block_wet.data();
  std::fill(wet, wet + 2 * frames, 0);
  reverb.near_count = 0;
  for (int32_t i = 0; i < reverb.audible_count; ++i) {
    const uint8_t index = reverb.audible[static_cast<size_t>(i)];
    const ReverbTap& tap = reverb.taps[index];
    if (tap_distance(reverb, tap) < frames) {
      // It would read frames written inside the block.
      reverb.near_taps[static_cast<size_t>(reverb.near_count++)] = index;
      continue;
    }
    add_stored_frames(reverb, tap, wet, frames);
  }
  reverb.block_frames = frames;
  reverb.block_done = 0;
}

void reverb_process_block(Reverb& reverb, const int32_t* in, int32_t* wet, int32_t frames) {
  reverb_end_block(reverb);
  const int32_t size = reverb.size;
  if (reverb.buffer == nullptr || frames <= 0) return;
  if (frames > size) {
    // A run longer than the whole buffer (only at tiny sample rates) would
    // overwrite frames it still has to read: frame by frame.
    for (int32_t k = 0; k < frames; ++k) {
      reverb_write(reverb, in[2 * k], in[2 * k + 1]);
      int32_t left;
      int32_t right;
      reverb_read(reverb, left, right);
      wet[2 * k] = wrap_add32(wet[2 * k], left);
      wet[2 * k + 1] = wrap_add32(wet[2 * k + 1], right);
    }
    return;
  }
  for (int32_t i = 0; i < reverb.audible_count; ++i) {
    const ReverbTap& tap = reverb.taps[reverb.audible[static_cast<size_t>(i)]];
    // A tap `distance` frames behind the writer reads, on frame k of the run,
    // the frame written k - distance frames into it: for the first
    // `distance` frames one stored before the run, then the run's own input.
    const int32_t old = std::min(tap_distance(reverb, tap), frames);
    add_stored_frames(reverb, tap, wet, old);
    if (old < frames) add_tap_run(wet + 2 * old, in, frames - old, tap.gain_left, tap.gain_right);
  }
  // Taps and writer move on together; then the run is stored.
  move_taps(reverb, frames);
  const int32_t write_pos = reverb.write_pos;
  const int32_t start = write_pos + 1 < size ? write_pos + 1 : 0;
  const int32_t first = std::min(frames, size - start);
  std::copy(in, in + 2 * first, reverb.buffer + 2 * start);
  std::copy(in + 2 * first, in + 2 * frames, reverb.buffer);
  reverb.write_pos = write_pos + frames >= size ? write_pos + frames - size : write_pos + frames;
}

void reverb_end_block(Reverb& reverb) {
  if (reverb.block_frames == 0) return;
  move_taps(reverb, reverb.block_done);
  reverb.block_frames = 0;
  reverb.block_done = 0;
  reverb.near_count = 0;
}

}  // namespace qev
