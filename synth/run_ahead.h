// Runs of the fill worked out ahead: between two ticks nothing from outside
// changes the channels, so those that can run on their own render, mix and
// pan the whole run channel by channel, and when every channel can, the buses
// run the whole run too. This unit plans the run (which channels run ahead,
// how far, in which order, into which scratch rows); the run forms of the
// voice pieces live beside their frame forms (docs/development.md).
#pragma once

#include <cstdint>

#include "synth/engine.h"

namespace qev {

// Opens a run of `frames` frames (at most ENGINE_BLOCK_FRAMES) that no tick
// interrupts, working out ahead what can be; the fill calls it before the
// run's first frame and synth_end_run after its last.
void synth_begin_run(SynthEngine& engine, uint32_t frames);
void synth_end_run(SynthEngine& engine);

}  // namespace qev
