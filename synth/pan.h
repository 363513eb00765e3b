// A channel's place between the left and right speakers.
#pragma once

#include <cstdint>

#include "synth/engine.h"

namespace qev {

// Pan 0 (left) .. 128 (right), 64 the centre; larger values are taken as
// 128. Sets the channel's left and right gains, 2048 = unity.
void synth_set_pan(SynthEngine& engine, int32_t channel, uint32_t pan);

}  // namespace qev
