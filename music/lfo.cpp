#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>

#include "music/music.h"
#include "music/random.h"

namespace qev {
namespace {

// One table pair for the whole process. The sine table comes out the same on
// every build, so it is made once; the random table is refilled by every
// music_init from the process-wide generator, possibly while another player
// renders, hence the relaxed atomics.
int8_t g_sine[128];
std::once_flag g_sine_once;
std::atomic<uint8_t> g_random[128];

void build_sine() {
  for (int i = 0; i < 128; ++i) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / 128.0;
    g_sine[i] = static_cast<int8_t>(static_cast<int32_t>(127.0 * std::sin(angle)));
  }
}

}  // namespace

void music_build_lfo_tables() {
  std::call_once(g_sine_once, build_sine);
  for (int i = 0; i < 128; ++i) {
    g_random[i].store(static_cast<uint8_t>(platform_rand() & 0xFF), std::memory_order_relaxed);
  }
}

int8_t music_sine_entry(uint32_t index) {
  std::call_once(g_sine_once, build_sine);
  return g_sine[index & 127];
}

int8_t music_random_entry(uint32_t index) {
  return static_cast<int8_t>(g_random[index & 127].load(std::memory_order_relaxed));
}

int8_t music_lfo_value(uint16_t x, uint8_t shape) {
  const int32_t phase = x & 127;
  switch (shape) {
    case 0:
      return g_sine[phase];
    case 1:
      return static_cast<int8_t>(2 * phase - 128);
    case 2:
      return static_cast<int8_t>(127 - 2 * phase);
    case 4:
      return (x & 64) == 0 ? 127 : -128;
    default:
      // Each random value holds for 16 phase units (8 of x).
      return static_cast<int8_t>(g_random[(x >> 3) & 127].load(std::memory_order_relaxed));
  }
}

}  // namespace qev
