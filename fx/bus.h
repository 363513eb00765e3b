// The effect bus chain: what a bus does with the sum of the channels sent to it.
// The chain order is fixed: the chorus replaces the bus signal by its delayed
// copies, the reverb adds the echoes of the bus input (as it was before the
// chorus), and the crusher acts on that sum. A bus with no effect on passes
// its input through, and an effect that is off does not move at all.
#pragma once

#include <cstdint>

#include "format/model.h"
#include "fx/chorus.h"
#include "fx/crusher.h"
#include "fx/records.h"
#include "fx/reverb.h"
#include "common/wrap.h"

namespace qev {

// Sets the bus up at the engine's sample rate: flags 0 (pass-through), the
// default reverb taps, an unmodulated chorus and a crusher at unity gain,
// without the delay lines, which fx_bus_apply allocates for the effects it
// switches on. Whatever the bus held before is released first; fit_echoes
// stays as it was.
void fx_bus_init(FxBus& bus, uint32_t sample_rate);
void fx_bus_free(FxBus& bus);

// Copies one bus's effect settings in, allocating the reverb buffer and the
// chorus line of the effects switched on (never in the sample loops: a song's
// settings come in when it is played). The delay lines keep their contents,
// so a new song may briefly hear the old song's echoes. With fit_echoes the
// reverb's ring is fitted to the taps (reverb_allocate_fitted).
void fx_bus_apply(FxBus& bus, const FxSettings& settings);

// One sample of the chain. The mixer runs every bus every sample, whatever
// its input, so tails ring out after the input falls silent.
inline void fx_bus_process(FxBus& bus, int32_t in_left, int32_t in_right, int32_t& out_left, int32_t& out_right) {
  int32_t left = in_left;
  int32_t right = in_right;
  const uint32_t flags = bus.flags;
  if (flags & FX_CHORUS) chorus_process(bus.chorus, in_left, in_right, left, right);
  if (flags & FX_REVERB) {
    reverb_write(bus.reverb, in_left, in_right);
    int32_t echo_left;
    int32_t echo_right;
    reverb_read(bus.reverb, echo_left, echo_right);
    left = wrap_add32(left, echo_left);
    right = wrap_add32(right, echo_right);
  }
  if (flags & FX_CRUSH) crusher_process(bus.crusher, left, right, left, right);
  out_left = left;
  out_right = right;
}

// A run of `frames` frames (at most REVERB_BLOCK_FRAMES) that the bus will
// go through frame by frame with fx_bus_process: a reverb that is on sums
// the echoes the run's frames read from before it ahead. fx_bus_end_block
// closes the run, whether or not one was opened.
void fx_bus_begin_block(FxBus& bus, int32_t frames);
void fx_bus_end_block(FxBus& bus);

// A run of `frames` frames of the chain at once, exactly as fx_bus_process
// frame after frame: `in` holds the bus input (left and right per frame), and
// the bus output is added into `out` with the buses' wrapping sums. The
// chorus and crusher carry state from frame to frame and run in order; the
// reverb reads whole stretches of frames (reverb_process_block).
void fx_bus_process_block(FxBus& bus, const int32_t* in, int32_t* out, int32_t frames);

}  // namespace qev
