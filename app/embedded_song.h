// The song built into qevplay, a current-version song container.
#pragma once

#include <cstdint>

namespace qev {

extern const uint8_t embedded_song[];
extern const uint32_t embedded_song_size;

}  // namespace qev
