/*
 * Advances the player's generator state, then returns fifteen of its bits.
 */
#include "music/random.h"

namespace qev {

int32_t music_random_next(MusicRandom& random) {
  // Unsigned arithmetic wraps the product and sum modulo 2^32.
  random.state = random.state * 214013u + 2531011u;
  return static_cast<int32_t>((random.state >> 16) & 0x7FFF);
}

}  // namespace qev
