// The process-wide pseudo-random generator: a linear congruential generator
// whose sequence is the same on every platform.
#pragma once

#include <cstdint>

namespace qev {

// Returns the next value, 0..0x7FFF. The state starts at 1 with the process.
int32_t platform_rand();
// Puts the generator back to its start state (for tests).
void platform_srand(uint32_t seed);

}  // namespace qev
