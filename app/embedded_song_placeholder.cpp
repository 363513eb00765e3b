#include "app/embedded_song.h"

namespace qev {

// An empty song until the composed one is built in.
const uint8_t embedded_song[] = {'q', 'e', 'v', '!', 's', 'o', 'n', 'g', 27};
const uint32_t embedded_song_size = sizeof(embedded_song);

}  // namespace qev
