// One stereo frame from every channel and bus, and the voice step after it.
// Inside a run of the fill, the channels and buses that run ahead have their
// share of the frame summed already; the frame mixes the rest.
#pragma once

#include <cstdint>

#include "synth/engine.h"

namespace qev {

struct StereoFrame {
  int32_t left;
  int32_t right;
};

StereoFrame synth_mix_sample(SynthEngine& engine);
void synth_update_voices(SynthEngine& engine);

}  // namespace qev
