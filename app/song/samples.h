// The drum samples of the built-in song, synthesized here rather than
// recorded. Integer arithmetic only, so that every platform makes the same
// samples and the same song image.
#pragma once

#include "format/model.h"

namespace qev {

// The note (in 1/256 semitone) at which the drum samples play at their own rate.
inline constexpr uint16_t SONG_SAMPLE_BASE_NOTE = 60 * 256;

// A snare: a short drum-head tone under a burst of noise, played once.
void song_make_snare(WaveEntry& wave);
// A hi-hat: bright noise on a loop; the instrument's envelope makes it short
// (closed) or long (open).
void song_make_hat(WaveEntry& wave);

}  // namespace qev
