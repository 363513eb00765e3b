#include "synth/filter.h"

#include "common/wrap.h"
#include "synth/engine.h"

namespace qev {
namespace {

// Resonance values selectable by index.
constexpr int32_t kResonance[4] = {10, 512, 1300, 1950};

}  // namespace

void synth_filter_init(SynthFilter& f, uint32_t cutoff, int32_t resonance) {
  // coefficient = c + 0.8 c (1 - c/2048) in 2048 fixed point; a cutoff
  // beyond 2047 is computed in the same 32-bit words.
  const int32_t c = wrap32(cutoff);
  const int32_t shaped = wrap32((int64_t{c} * 1638) >> 11);
  const int32_t bend = wrap32(int64_t{shaped} * (int64_t{2048} - c));
  f.coefficient = wrap32(int64_t{c} + bend / 2048);
  f.pole = wrap32(int64_t{2} * f.coefficient - 2048);
  f.resonance = resonance;
}

void synth_set_filter(SynthEngine& e, int32_t channel, uint32_t cutoff, uint32_t resonance_index) {
  SynthChannel* c = synth_channel_at(e, channel);
  if (c == nullptr) return;
  synth_filter_init(c->filter, cutoff & 0xFFFF, kResonance[resonance_index & 3]);
}

void synth_filter_run(const FilterRun* runs, int32_t count, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    for (int32_t v = 0; v < count; ++v) {
      const FilterRun& r = runs[v];
      if (k < r.sounding) r.values[k] = synth_filter_output(*r.filter, r.mode, r.values[k]);
    }
  }
}

}  // namespace qev
