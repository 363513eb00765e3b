#include "synth/engine.h"

namespace qev {

// Placeholder until the voices are in: every frame is silent.
StereoFrame synth_mix_sample(SynthEngine&) { return {0, 0}; }
void synth_update_voices(SynthEngine&) {}

}  // namespace qev
