// Playback state of one wavetable voice: a 48.16 position moving through a
// wave entry at a 16.16 increment, forwards or backwards.
#pragma once

#include <cstdint>

namespace qev {

struct WavePlayer {
  uint32_t direction = 0;
  uint8_t playing = 0;
  int64_t position = 0;
  uint32_t increment = 0;
};

}  // namespace qev
