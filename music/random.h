// A player's pseudo-random generator: a linear congruential generator whose
// sequence is the same on every platform. Each player owns one, so players
// in one process never draw from each other's sequence.
#pragma once

#include <cstdint>

namespace qev {

// The generator starts at 1 when its player is created.
inline constexpr uint32_t MUSIC_RANDOM_SEED = 1;

struct MusicRandom {
  uint32_t state = MUSIC_RANDOM_SEED;  // whole 32-bit state; the draw is bits 16..30
};

// Returns the next value, 0..0x7FFF.
int32_t music_random_next(MusicRandom& random);

}  // namespace qev
