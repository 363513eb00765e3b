// Which wave entry a channel's three wave players read, and where in it.
#pragma once

#include <cstdint>

#include "synth/engine.h"

namespace qev {

// Hands the channel a wave entry (or none) and starts its players at the
// beginning, playing, with no rate until a frequency is set.
void synth_set_wave(SynthChannel& channel, const WaveEntry* wave);
// Moves the three wave players to offset/4096 of the sample.
void synth_set_wave_offset(SynthChannel& channel, uint32_t offset);

}  // namespace qev
