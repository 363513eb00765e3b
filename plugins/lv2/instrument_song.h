// The song the plug-in plays: a song file's instruments, samples and effect
// buses with none of its notes, on one silent channel at full volume,
// going round one empty row for ever so that it never ends. The plug-in's
// notes play on the player's voices beside it, the other 31 channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qev {

// The song image (the song container format) made from the song file or
// song text at path; empty with the reason in error when it cannot be read.
std::vector<uint8_t> lv2_instrument_song(const char* path, std::string& error);

}  // namespace qev
