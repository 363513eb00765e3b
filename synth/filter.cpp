#include "synth/filter.h"

namespace qev {

void synth_filter_init(SynthFilter& filter, uint32_t, int32_t resonance) {
  filter = SynthFilter{};
  filter.resonance = resonance;
}

}  // namespace qev
