#include "fx/crusher.h"

#include <algorithm>

namespace qev {

void crusher_init(Crusher& crusher, uint32_t sample_rate) {
  crusher.sample_rate = static_cast<int32_t>(std::min(sample_rate, FX_MAX_SAMPLE_RATE));
  crusher.held_right = 0;
  crusher.held_left = 0;
  crusher.error_right = 0;
  crusher.error_left = 0;
  crusher.counter = 0;
  crusher.gain = 128;
}

void crusher_set(Crusher& crusher, int32_t downsample, int32_t bits, int32_t dither, int32_t gain) {
  // The hold period is counted at the engine's rate: a new value every
  // period + 1 samples.
  crusher.period = wrap_mul32(downsample, crusher.sample_rate) / 44100;
  if (bits >= 0) crusher.mask = static_cast<int32_t>(0xFFFFFFFFu << (bits & 31));
  if (dither >= 0) crusher.dither = dither;
  if (gain >= 0) crusher.gain = gain;
}

}  // namespace qev
