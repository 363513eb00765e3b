// Key-on and key-off of a channel, and the buzz sweep's start.
#pragma once

#include <cstdint>

#include "synth/engine.h"

namespace qev {

// Key-on when the low byte of gate is nonzero, key-off when it is zero.
void synth_trigger(SynthEngine& engine, int32_t channel, uint32_t gate);
// Bit 0 of the shape: a rising sweep (else falling); bit 1: a triangle that
// turns at either end. A channel restarting, held or silent starts its sweep
// anew.
void synth_set_buzz_shape(SynthChannel& channel, uint8_t shape);

}  // namespace qev
