// The built-in song, composed for this engine.
#pragma once

#include <cstdint>
#include <vector>

#include "format/model.h"

namespace qev {

// Channels of the built-in song and what each plays.
enum SongChannel : int {
  SONG_CH_KICK = 0,   // kick drum
  SONG_CH_SNARE = 1,  // snare and toms
  SONG_CH_HATS = 2,   // hi-hats through the crusher
  SONG_CH_BASS = 3,   // bass
  SONG_CH_LEAD = 4,   // lead melody
  SONG_CH_ARP = 5,    // arpeggiated chords
  SONG_CH_PAD = 6,    // sustained chords
  SONG_CH_FM = 7,     // FM bells and counter-melodies
  SONG_CHANNELS = 8
};

// Fills a default-constructed Song with the built-in song.
void song_compose_builtin(Song& song);

// The built-in song as a container image, exactly what the build embeds.
std::vector<uint8_t> song_builtin_image();

}  // namespace qev
