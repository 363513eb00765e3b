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

struct WaveEntry;

// One sample of the entry at a 48.16 position, linearly interpolated toward
// the next sample in the player's direction (through the loop); 0 without
// data or outside the sample.
int32_t synth_wave_fetch(const WavePlayer& player, const WaveEntry* entry, int64_t position);
// Moves the player on by its increment, wrapping or reflecting in the loop and
// stopping a one-shot at its end.
void synth_wave_advance(WavePlayer& player, const WaveEntry* entry);

}  // namespace qev
