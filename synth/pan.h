// A channel's place between the left and right speakers: its two gains, and
// a value's share in each speaker, frame by frame or over a run.
#pragma once

#include <cstdint>

#include "common/wrap.h"
#include "synth/engine.h"

namespace qev {

// Pan 0 (left) .. 128 (right), 64 the centre; larger values are taken as
// 128. Sets the channel's left and right gains, 2048 = unity.
void synth_set_pan(SynthEngine& engine, int32_t channel, uint32_t pan);
// Works out the channel's gains again from its pan and the host's volume
// and pan offset for it.
void synth_pan_gains(SynthEngine& engine, int32_t channel);

// A value's share in one speaker at that speaker's gain (inline: it runs
// for every heard channel on every output sample).
inline int32_t synth_pan_share(int32_t value, int32_t gain) { return wrap_mul32(value, gain) / 2048; }

// The same over a run: a channel's values, panned and added into `out` (left
// and right per frame) for its first `sounding` frames.
struct PanVoice {
  const int32_t* values;
  int32_t* out;
  int32_t gain_left;
  int32_t gain_right;
  int32_t sounding;  // frames with values, from the run's start
};

// Pans `count` voices (at most ENGINE_CHANNELS) into their sums. The run
// form gives the same words as synth_pan_share frame by frame, and may
// assume only that the voices' values and sums do not overlap; the fill's
// test (FillRuns) holds the two equal.
void synth_pan_run(const PanVoice* voices, int32_t count);

}  // namespace qev
