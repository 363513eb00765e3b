#include "synth/envelope.h"

#include "synth/engine.h"
#include "synth/envelope_step.h"

namespace qev {
uint32_t synth_env_rate(const SynthEngine& e, uint8_t rate) {
  const uint64_t r = rate;
  const uint64_t sr = e.sample_rate;
  if (sr == 0) return 0;
  // The inner quotient comes first, so slow rates are coarse.
  const uint64_t per_22050 = r == 0 ? uint64_t{envelope_detail::kPeakLevel} : uint64_t{envelope_detail::kPeakLevel} / (64 * r * r);
  return static_cast<uint32_t>((per_22050 * 22050) / sr);
}

}  // namespace qev
