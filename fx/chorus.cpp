#include "fx/chorus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "common/wide.h"

namespace qev {

void chorus_setup(Chorus& chorus, uint32_t sample_rate) {
  chorus_free(chorus);
  chorus = Chorus{};
  const auto rate = static_cast<int32_t>(std::min(sample_rate, FX_MAX_SAMPLE_RATE));
  chorus.sample_rate = rate;
  chorus.length = rate / 20;
}

bool chorus_allocate(Chorus& chorus) {
  if (chorus.line != nullptr) return true;
  if (chorus.length == 0) return false;
  // Zeroed memory straight from the allocator: only the part of the sweep
  // table a sweep fills becomes resident.
  chorus.line = static_cast<int32_t*>(std::calloc(2 * static_cast<size_t>(chorus.length), sizeof(int32_t)));
  chorus.lfo_table = static_cast<int32_t*>(std::calloc(4 * static_cast<size_t>(chorus.sample_rate), sizeof(int32_t)));
  if (chorus.line == nullptr || chorus.lfo_table == nullptr) {
    chorus_free(chorus);
    return false;
  }
  chorus.reach = 1;  // the zeroed table: no delay, and its older neighbour
  return true;
}

void chorus_init(Chorus& chorus, uint32_t sample_rate) {
  chorus_setup(chorus, sample_rate);
  chorus_allocate(chorus);
}

void chorus_free(Chorus& chorus) {
  std::free(chorus.line);
  std::free(chorus.lfo_table);
  chorus.line = nullptr;
  chorus.lfo_table = nullptr;
  chorus.write_pos = 0;
  chorus.lfo_left = 0;
  chorus.lfo_right = 0;
  chorus.period = 0;
  chorus.reach = 0;
}

namespace {

// The oldest sample a read of delays[0..n) reaches: the whole part of the
// longest delay, plus the older neighbour it moves toward.
uint32_t reach_of(const int32_t* delays, int32_t n) {
  uint32_t most = 0;
  for (int32_t j = 0; j < n; ++j) most = std::max(most, static_cast<uint32_t>(delays[j]));
  return (most >> 8) + 1;
}

}  // namespace

void chorus_set(Chorus& chorus, int32_t rate, int32_t min_delay, int32_t max_delay, int32_t phase) {
  rate = std::clamp(rate, 0, 255);
  const int32_t b = std::clamp(min_delay, 0, 255);
  const int32_t m = std::clamp(max_delay, 0, 255);
  phase = std::clamp(phase, 0, 255);

  chorus.lfo_left = 0;
  chorus.lfo_right = 0;
  if (chorus.lfo_table == nullptr) {
    chorus.period = 0;
    return;
  }
  if (rate == 0) {
    // A fixed delay in entry 0; both reads stay there.
    chorus.period = 0;
    chorus.lfo_table[0] = (chorus.sample_rate * b) / 10000;
    chorus.reach = reach_of(chorus.lfo_table, 1);
    return;
  }

  // At least 20 Hz here, so the sweep has at least 3 entries and at most
  // 4 x sample rate (rate 1), the table's size.
  const int32_t old_period = chorus.period;
  chorus.period = (chorus.sample_rate * 40) / (rate + 9);
  chorus.lfo_right = ((chorus.period * phase) / 128) % chorus.period;
  if (chorus.period == old_period && b == chorus.min_delay && m == chorus.max_delay) return;

  chorus.min_delay = b;
  chorus.max_delay = m;
  // The sweep starts at the middle of b..m and rises first; 0.0256 x rate
  // turns tenths of a millisecond into 1/256 sample. With b above m, h is
  // negative and the sweep runs between the two all the same. Delays stay
  // below 25.6 ms, inside the 50 ms line; the remainder only guards that.
  const double h = 0.5 * (m - b);
  const double scale = 0.0256 * chorus.sample_rate;
  const int32_t limit = chorus.length * 256;
  for (int32_t i = 0; i < chorus.period; ++i) {
    const double delay = scale * ((b + h) + h * std::sin(2.0 * std::numbers::pi * i / chorus.period));
    chorus.lfo_table[i] = static_cast<int32_t>(delay) % limit;
  }
  chorus.reach = reach_of(chorus.lfo_table, chorus.period);
}

namespace {

// Frames from frame k on in which neither the line's write position nor the
// sweep's reads wrap, so that their indices simply count up.
int32_t stretch_without_wrap(const Chorus& c, int32_t k, int32_t frames) {
  int32_t n = std::min(frames - k, c.length - 1 - c.write_pos);
  if (c.period != 0) n = std::min({n, c.period - 1 - c.lfo_left, c.period - 1 - c.lfo_right});
  return n;
}

// One side's reads over a stretch: frame j reads delays[j * step] back from
// the sample stored at base[j] (see chorus_read).
QEV_ALWAYS_INLINE void reads(const int32_t* __restrict base, const int32_t* __restrict delays, int32_t step,
                             int32_t* __restrict out, int32_t n) {
  for (int32_t j = 0; j < n; ++j) {
    const auto u = static_cast<uint32_t>(delays[j * step]);
    const int32_t at = j - static_cast<int32_t>(u >> 8);
    const int32_t s = base[at];
    const int32_t older = base[at - 1];
    out[2 * j] = wrap_add32(s, wrap_mul32(wrap_sub32(older, s), static_cast<int32_t>(u & 255)) / 256);
  }
}

void reads_plain(const int32_t* base, const int32_t* delays, int32_t step, int32_t* out, int32_t n) {
  reads(base, delays, step, out, n);
}

#if QEV_HAVE_WIDE
QEV_WIDE void reads_wide(const int32_t* base, const int32_t* delays, int32_t step, int32_t* out, int32_t n) {
  reads(base, delays, step, out, n);
}
#endif

void side_reads(const int32_t* base, const int32_t* delays, int32_t step, int32_t* out, int32_t n) {
#if QEV_HAVE_WIDE
  if (wide_vectors()) {
    reads_wide(base, delays, step, out, n);
    return;
  }
#endif
  reads_plain(base, delays, step, out, n);
}

// n frames with their inputs stored first and read back after: each frame
// reads what it would have read had the frames gone one by one, as long as
// no store of the stretch lands where an earlier frame of it still reads
// (checked by the caller: n + reach <= length). The reads then no longer wait
// on the stores, and the loop has no wrap to test.
void stretch_run(Chorus& c, const int32_t* in, int32_t* out, int32_t n) {
  const int32_t first = c.write_pos + 1;
  int32_t* low = c.line + first;
  int32_t* high = c.line + first + c.length;
  for (int32_t j = 0; j < n; ++j) {
    low[j] = in[2 * j + 1];
    high[j] = in[2 * j + 1];
  }
  // Where frame j's read of a delay of 0 lands: the sample it stored.
  const int32_t* base = high;
  if (c.period != 0) {
    side_reads(base, c.lfo_table + c.lfo_left + 1, 1, out, n);
    side_reads(base, c.lfo_table + c.lfo_right + 1, 1, out + 1, n);
    c.lfo_left += n;
    c.lfo_right += n;
  } else {
    for (int32_t j = 0; j < n; ++j) out[2 * j] = in[2 * j];
    side_reads(base, c.lfo_table + c.lfo_right, 0, out + 1, n);
  }
  c.write_pos += n;
}

}  // namespace

void chorus_process_run(Chorus& chorus, const int32_t* in, int32_t* out, int32_t frames) {
  if (chorus.line == nullptr || frames <= 0) {
    for (int32_t k = 0; k < frames; ++k) chorus_process(chorus, in[2 * k], in[2 * k + 1], out[2 * k], out[2 * k + 1]);
    return;
  }
  // A copy of the chorus: its line's stores cannot then be taken for stores
  // to its positions, which would have to be read back every frame.
  Chorus c = chorus;
  int32_t k = 0;
  while (k < frames) {
    int32_t n = stretch_without_wrap(c, k, frames);
    if (n > 0 && c.reach + static_cast<uint32_t>(n) <= static_cast<uint32_t>(c.length)) {
      stretch_run(c, in + 2 * k, out + 2 * k, n);
      k += n;
      continue;
    }
    // A wrap of the line or of a sweep, or reads that reach back nearly the
    // whole line: one frame as it comes.
    chorus_process(c, in[2 * k], in[2 * k + 1], out[2 * k], out[2 * k + 1]);
    ++k;
  }
  chorus.write_pos = c.write_pos;
  chorus.lfo_left = c.lfo_left;
  chorus.lfo_right = c.lfo_right;
}

}  // namespace qev
