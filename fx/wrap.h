// Two's-complement 32-bit arithmetic for the effect buses. The buses keep the
// widths of a 32-bit machine: sums and products of samples wrap instead of
// saturating, and these helpers give that result without signed overflow.
#pragma once

#include <cstdint>

namespace qev {

inline int32_t fx_add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t fx_sub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int32_t fx_mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace qev
