#include "music/random.h"

#include <atomic>

namespace qev {
namespace {
std::atomic<uint32_t> g_state{1};
}

int32_t platform_rand() {
  uint32_t s = g_state.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = s * 214013u + 2531011u;
  } while (!g_state.compare_exchange_weak(s, next, std::memory_order_relaxed));
  return static_cast<int32_t>((next >> 16) & 0x7FFF);
}

void platform_srand(uint32_t seed) { g_state.store(seed, std::memory_order_relaxed); }

}  // namespace qev
