// The channel filter: four one-pole stages with resonance fed back from the
// last stage to the input.
#pragma once

#include <cstdint>

namespace qev {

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
// Advances the four stages by one input sample.
void synth_filter_process(SynthFilter& filter, int32_t sample);

inline int32_t synth_filter_lowpass(const SynthFilter& f) { return f.stage4; }
// The input after the resonance feedback, less the low-pass.
inline int32_t synth_filter_highpass(const SynthFilter& f) {
  return static_cast<int32_t>(static_cast<uint32_t>(f.input) - static_cast<uint32_t>(f.stage4));
}
inline int32_t synth_filter_bandpass(const SynthFilter& f) {
  return static_cast<int32_t>((static_cast<uint32_t>(f.stage3) - static_cast<uint32_t>(f.stage4)) * 3u);
}

}  // namespace qev
