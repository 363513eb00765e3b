#include "synth/mix_frame.h"

#include <bit>

#include "common/wrap.h"
#include "fx/bus.h"
#include "synth/fm.h"
#include "synth/oscillator.h"
#include "synth/pan.h"
#include "synth/voice_path.h"

namespace qev {

using namespace voice_path;

namespace {

// The sends and sums of one frame as the channels fill them.
struct FrameSums {
  int32_t left = 0;
  int32_t right = 0;
  int32_t send_left[ENGINE_BUSES] = {};
  int32_t send_right[ENGINE_BUSES] = {};
  uint32_t sent = 0;  // buses that channels mixed here send to
};

// The share of the frame of the channels mixed ahead.
void take_ahead_share(const SynthEngine& e, uint32_t k, FrameSums& sums) {
  sums.left = e.block_dry[2 * k];
  sums.right = e.block_dry[2 * k + 1];
  for (uint32_t buses = e.block_buses; buses != 0; buses &= buses - 1) {
    const int b = std::countr_zero(buses);
    sums.send_left[b] = e.block_send[static_cast<size_t>(b)][2 * k];
    sums.send_right[b] = e.block_send[static_cast<size_t>(b)][2 * k + 1];
  }
}

// Every channel's oscillators run, sounding or not, so that phases keep
// moving and ring modulators are available to all. Inside a run of the fill,
// most channels' outputs have been rendered ahead.
void render_oscillators(SynthEngine& e, uint32_t here, uint32_t k, int32_t* osc_out) {
  SynthChannel* const channels = e.channels.data();
  for (uint32_t m = here; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    SynthChannel& c = channels[i];
    const uint32_t flags = c.flags;
    if ((e.block_channels >> i) & 1) {
      // The modulator has run ahead with the oscillators: its output of
      // this frame was kept.
      const uint32_t fm_output = (flags & CHN_FM) ? e.fm_block[static_cast<size_t>(i)][k] : 0;
      osc_out[i] = add_wave_before(c, flags, e.osc_block[static_cast<size_t>(i)][k], fm_output);
    } else {
      const uint32_t fm_offset = (flags & CHN_FM) ? synth_fm_phase_offset(e, c.fm, 0) : 0;
      osc_out[i] = add_wave_before(c, flags, synth_osc_render(e, c, fm_offset), c.fm.output);
    }
  }
}

// A ring-modulated channel's carrier through its modulator. A source that is
// not mixed this frame is a modulator at 0; one mixed ahead has its outputs
// in the run.
int32_t ring_modulate(const SynthEngine& e, const SynthChannel& c, int32_t count, uint32_t k, const int32_t* osc_out,
                      int32_t x) {
  const uint32_t src = c.ring_source;
  int32_t mod = 0;
  if (src < static_cast<uint32_t>(count)) mod = ((e.block_full >> src) & 1) ? e.osc_block[src][k] : osc_out[src];
  return synth_ring_mod(mod, x);
}

// Sounding channels through ring modulation, envelope, filter and pan into
// the dry sum or their bus.
void mix_channels(SynthEngine& e, uint32_t here, int32_t count, uint32_t k, const int32_t* osc_out, FrameSums& sums) {
  SynthChannel* const channels = e.channels.data();
  for (uint32_t m = here; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    SynthChannel& c = channels[i];
    const uint32_t flags = c.flags;
    if ((flags & CHN_ACTIVE) == 0) continue;
    int32_t x = osc_out[i];
    if (flags & CHN_RING_MOD) x = ring_modulate(e, c, count, k, osc_out, x);
    // A modulator run ahead with the oscillators has moved on: its output of
    // this frame was kept.
    const uint32_t fm_output = ((flags & CHN_FM) && ((e.block_channels >> i) & 1))
                                   ? e.fm_block[static_cast<size_t>(i)][k]
                                   : c.fm.output;
    const int32_t y = shape_voice(e, c, flags, x, fm_output);
    if ((e.unheard >> i) & 1) continue;  // runs on, but is not heard
    const int32_t l = synth_pan_share(y, c.gain_left);
    const int32_t r = synth_pan_share(y, c.gain_right);
    if (flags & CHN_FX_BUS) {
      const uint32_t b = c.fx_bus & ENGINE_BUS_MASK;
      sums.send_left[b] = wrap_add32(sums.send_left[b], l);
      sums.send_right[b] = wrap_add32(sums.send_right[b], r);
      sums.sent |= 1u << b;
    } else {
      sums.left = wrap_add32(sums.left, l);
      sums.right = wrap_add32(sums.right, r);
    }
  }
}

// Every bus runs every frame, so reverb and chorus tails ring out after
// their channels fall silent. A bus with no effect on passes its input,
// which only counts when something was sent to it.
StereoFrame run_buses(SynthEngine& e, FrameSums& sums) {
  const uint32_t effects = e.block_full != 0 ? e.block_effects : synth_buses_with_effects(e);
  for (uint32_t m = effects | sums.sent | e.block_buses; m != 0; m &= m - 1) {
    const int b = std::countr_zero(m);
    int32_t bl = sums.send_left[b];
    int32_t br = sums.send_right[b];
    if ((effects >> b) & 1) fx_bus_process(e.buses[static_cast<size_t>(b)], bl, br, bl, br);
    sums.left = wrap_add32(sums.left, bl);
    sums.right = wrap_add32(sums.right, br);
  }
  return {sums.left, sums.right};
}

}  // namespace

StereoFrame synth_mix_sample(SynthEngine& e) {
  const uint32_t k = e.block_frame;
  if (e.block_mixed) return {e.block_dry[2 * k], e.block_dry[2 * k + 1]};

  FrameSums sums;
  if (e.block_full != 0) take_ahead_share(e, k, sums);
  // The channels still to mix frame by frame: all of them outside a run.
  const int32_t count = channel_count(e);
  const uint32_t here = all_channels(count) & ~e.block_full;
  int32_t osc_out[ENGINE_CHANNELS];
  render_oscillators(e, here, k, osc_out);
  mix_channels(e, here, count, k, osc_out, sums);
  return run_buses(e, sums);
}

void synth_update_voices(SynthEngine& e) {
  const int32_t count = channel_count(e);
  SynthChannel* const channels = e.channels.data();
  uint32_t any_sync = 0;
  // Channels mixed ahead have stepped through the whole run.
  for (uint32_t m = all_channels(count) & ~e.block_full; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    any_sync |= step_voice(e, channels[i], ((e.block_channels >> i) & 1) != 0);
  }
  // Hard sync only restarts channels that have it.
  if (any_sync & CHN_SYNC) synth_osc_sync(e);
}

}  // namespace qev
