// The chorus of an effect bus: a 50 ms delay line of the right input, read at
// two points that a sine sweep moves between a minimum and a maximum delay,
// one point for each output side, the right one shifted in phase. Without
// modulation it becomes a fixed, very short delay of the right side while the
// left side passes through.
#pragma once

#include <cstdint>

#include "fx/records.h"
#include "common/wrap.h"

namespace qev {

// Allocates the zeroed line (50 ms, every sample stored twice) and the zeroed
// sweep table (4 x sample rate entries, the longest sweep). The chorus starts
// unmodulated with a delay of 0, so it passes its input through. Below 20 Hz
// (no whole sample in 50 ms), or without memory, the chorus holds no line and
// passes its input through for good.
void chorus_init(Chorus& chorus, uint32_t sample_rate);
void chorus_free(Chorus& chorus);

// chorus_init in two halves, for a bus that gets its line only once a song
// switches its chorus on. chorus_setup leaves the chorus without line (it
// passes its input through); chorus_allocate gives it the zeroed line and
// table, after which the next chorus_set builds the sweep, so the chorus
// sounds exactly as one allocated at the start and never run. Returns
// whether the chorus has its line.
void chorus_setup(Chorus& chorus, uint32_t sample_rate);
bool chorus_allocate(Chorus& chorus);

// rate 0: no modulation, the right side delayed by sample rate x min / 10000
// in 1/256 sample. rate 1..255: a sweep of sample rate x 40 / (rate + 9)
// samples between min and max (tenths of a millisecond), the right read
// `phase`/128 of a sweep ahead. Every call restarts both reads; the table is
// built again only when the sweep length, min or max change. Arguments are
// taken within 0..255.
void chorus_set(Chorus& chorus, int32_t rate, int32_t min_delay, int32_t max_delay, int32_t phase);

// The line read t/256 samples back: the sample t/256 old, moved toward the
// next older one by (t mod 256)/256. The table keeps 0 <= t < length x 256,
// and each sample is stored twice, so both reads stay inside the line without
// a wrap test; t is never negative, so its whole and fractional parts are a
// shift and a mask.
inline int32_t chorus_read(const Chorus& chorus, int32_t t) {
  const auto u = static_cast<uint32_t>(t);
  const int32_t* p = chorus.line + (chorus.length + chorus.write_pos - static_cast<int32_t>(u >> 8));
  const int32_t s = p[0];
  return wrap_add32(s, wrap_mul32(wrap_sub32(p[-1], s), static_cast<int32_t>(u & 255)) / 256);
}

inline void chorus_process(Chorus& chorus, int32_t in_left, int32_t in_right, int32_t& out_left, int32_t& out_right) {
  if (chorus.line == nullptr) {
    out_left = in_left;
    out_right = in_right;
    return;
  }
  if (++chorus.write_pos >= chorus.length) chorus.write_pos = 0;
  // Only the right input enters the line.
  chorus.line[chorus.write_pos] = in_right;
  chorus.line[chorus.write_pos + chorus.length] = in_right;

  if (chorus.period != 0) {
    if (++chorus.lfo_left >= chorus.period) chorus.lfo_left = 0;
    if (++chorus.lfo_right >= chorus.period) chorus.lfo_right = 0;
    out_left = chorus_read(chorus, chorus.lfo_table[chorus.lfo_left]);
  } else {
    out_left = in_left;
  }
  out_right = chorus_read(chorus, chorus.lfo_table[chorus.lfo_right]);
}

// chorus_process over `frames` frames of interleaved left and right input,
// the outputs going to `out` the same way; the chorus's fields stay in
// registers across the run.
void chorus_process_run(Chorus& chorus, const int32_t* in, int32_t* out, int32_t frames);

}  // namespace qev
