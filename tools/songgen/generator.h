// A seeded generator of random, well-formed songs that reach into the whole
// instrument, command and effect range: the golden render corpus and the fuzz
// seeds are made of them.
#pragma once

#include <cstdint>

#include "format/model.h"

namespace qev {

struct SongGenOptions {
  int32_t max_channels = 8;
  int32_t max_rows = 256;  // song length bound
};

// The same seed gives the same song on every build.
void songgen_make(Song& song, uint64_t seed, const SongGenOptions& options = {});

}  // namespace qev
