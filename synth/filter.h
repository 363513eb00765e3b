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

void synth_filter_init(SynthFilter& filter, uint32_t cutoff, int32_t resonance);

}  // namespace qev
