// The channel filter: four one-pole stages with resonance fed back from the
// last stage to the input.
#pragma once

#include <cstdint>

#include "common/wrap.h"

namespace qev {

struct SynthEngine;

// Which output of the filter a channel hears.
inline constexpr uint8_t FILTER_LOWPASS = 0;
inline constexpr uint8_t FILTER_HIGHPASS = 1;
inline constexpr uint8_t FILTER_BANDPASS = 2;

struct SynthFilter {
  int32_t pole = 0;
  int32_t resonance = 0;
  int32_t coefficient = 0;
  int32_t input = 0;
  int32_t stage1 = 0;
  int32_t stage2 = 0;
  int32_t stage3 = 0;
  int32_t stage4 = 0;
};

// Sets the coefficients from a cutoff 0..2047 and a resonance (2048 = 1.0);
// the stage values are left as they are.
void synth_filter_init(SynthFilter& filter, uint32_t cutoff, int32_t resonance);
// A channel's filter from a cutoff 0..2047 and a resonance index 0..3.
void synth_set_filter(SynthEngine& engine, int32_t channel, uint32_t cutoff, uint32_t resonance_index);
// Advances the four stages by one input sample (inline: it runs for every
// filtered channel on every output sample). Products are taken in 64 bits;
// only coefficients from cutoffs far outside 0..2047 could reach the 64-bit
// limit, where they wrap.
inline void synth_filter_process(SynthFilter& f, int32_t sample) {
  const auto mul = wrap_mul64;
  const int64_t coef = f.coefficient;
  const int64_t pole = f.pole;
  const int64_t old1 = f.stage1, old2 = f.stage2, old3 = f.stage3, old4 = f.stage4;
  // The last stage feeds back into the input.
  const int64_t x = wrap32(int64_t{sample} - mul(old4, f.resonance) / 2048);
  const int32_t s1 = wrap32(mul(x + f.input, coef) / 2048 - mul(pole, old1) / 2048);
  f.input = static_cast<int32_t>(x);
  const int32_t s2 = wrap32(mul(s1 + old1, coef) / 2048 - mul(pole, old2) / 2048);
  const int32_t s3 = wrap32(mul(s2 + old2, coef) / 2048 - mul(pole, old3) / 2048);
  int64_t s4 = mul(s3 + old3, coef) / 2048 - mul(old4, pole) / 2048;
  // Only the last stage is held to the 16-bit range.
  if (s4 < -32768) s4 = -32768;
  if (s4 > 32767) s4 = 32767;
  f.stage1 = s1;
  f.stage2 = s2;
  f.stage3 = s3;
  f.stage4 = static_cast<int32_t>(s4);
}

inline int32_t synth_filter_lowpass(const SynthFilter& f) { return f.stage4; }
// The input after the resonance feedback, less the low-pass.
inline int32_t synth_filter_highpass(const SynthFilter& f) {
  return wrap_sub32(f.input, f.stage4);
}
inline int32_t synth_filter_bandpass(const SynthFilter& f) {
  return wrap_mul32(wrap_sub32(f.stage3, f.stage4), 3);
}

// One sample through the filter, as the channel hears it in `mode`.
inline int32_t synth_filter_output(SynthFilter& f, uint8_t mode, int32_t sample) {
  synth_filter_process(f, sample);
  switch (mode) {
    case FILTER_HIGHPASS: return synth_filter_highpass(f);
    case FILTER_BANDPASS: return synth_filter_bandpass(f);
    default: return synth_filter_lowpass(f);
  }
}

// The run form: several channels' filters over a run, each of its first
// `sounding` values replaced by synth_filter_output's. Each filter is a
// chain of dependent products, so up to four filters go frame after frame
// side by side, as the lanes of one loop (of 256-bit vectors where the
// processor has them), which lets the processor overlap them; a filter's
// words stay in registers for the whole run. The run form may assume that
// no two runs share a filter or their values; FilterRun (each output mode,
// words at the ends of the range, both kinds of lanes) and the fill's test
// (FillRuns) hold it equal to the frame form.
struct FilterRun {
  SynthFilter* filter;
  uint8_t mode;
  int32_t* values;
  int32_t sounding;
};
void synth_filter_run(const FilterRun* runs, int32_t count, int32_t frames);

}  // namespace qev
