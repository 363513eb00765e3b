#include "synth/run_ahead.h"

#include <algorithm>
#include <bit>

#include "common/wrap.h"
#include "fx/bus.h"
#include "synth/envelope_step.h"
#include "synth/filter.h"
#include "synth/fm.h"
#include "synth/oscillator.h"
#include "synth/pan.h"
#include "synth/voice_path.h"

namespace qev {

using namespace voice_path;

namespace {

// The rows of the run a channel's voice reads besides its own oscillator
// outputs.
struct VoiceRows {
  const int32_t* ring;       // the ring modulator's outputs, or none for a modulator at 0
  const uint32_t* fm;        // the FM modulator's output on each frame (an FM channel)
  const uint32_t* restarts;  // the synced channels' restarts, or none
  uint32_t bit;              // the channel's bit in them
};

// A whole channel over a run, from its oscillator outputs `osc` (wave
// samples before the envelope included), up to its filter: each frame's value
// goes into `values`, to be filtered and panned afterwards. The voice steps
// as the update would step it. Returns the frames the channel sounded: it
// can only stop sounding within a run, so they come first.
int32_t mix_voice_ahead(const SynthEngine& e, SynthChannel& c, const int32_t* osc, const VoiceRows& rows,
                        int32_t* values, int32_t frames) {
  const int32_t* ring = rows.ring;
  // Ring modulation depends on nothing but the two oscillator outputs, so
  // the carrier goes through it for the whole run first; from then on the
  // channel takes the plain paths.
  int32_t ringed[ENGINE_BLOCK_FRAMES];
  uint32_t plain_bits = CHN_ACTIVE | CHN_BUZZ | CHN_RING_MOD | kWaveBits;
  if (c.flags & CHN_RING_MOD) {
    synth_ring_run(ring, osc, ringed, frames);
    osc = ringed;
    plain_bits &= ~CHN_RING_MOD;
  }
  // Wave samples before the envelope are in the outputs already, and the
  // players have moved: the envelope is all that is left. The same holds
  // without CHN_WAVE (no player reads or moves) and without a wave entry.
  // Wave samples past the envelope hang on nothing but the players (and the
  // FM modulator's outputs, kept for the run), which move on every frame
  // whatever the envelope does, and such a channel sounds to the end of the
  // run (its envelope's end leaves it sounding): the players run first.
  int32_t direct[3][ENGINE_BLOCK_FRAMES];
  const bool direct_ahead = (c.flags & kWaveBits) == kWaveBits;
  if (direct_ahead) wave_direct_run(c, direct, frames, rows.fm, rows.restarts, rows.bit);
  plain_bits &= ~kWaveBits;
  const int32_t sounding = synth_env_run(e, c, osc, values, frames, plain_bits, true);
  if (direct_ahead && c.wave != nullptr) add_wave_direct_run(c, direct, values, sounding);
  return sounding;
}

// A whole channel over a run, frame after frame as the mixer and the voice
// update would run it: for channels whose oscillators cannot run ahead on
// their own (FM, whose modulator moves with the voice update; the gated
// square; other oversampling) and that are not ring-modulated. Its outputs,
// wave samples included, go into `osc` for the channels it modulates, and
// its panned output into `out` (none for a channel that is not heard).
void mix_channel_in_order(const SynthEngine& e, SynthChannel& c, int32_t* osc, int32_t* out, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    const uint32_t flags = c.flags;
    const uint32_t fm_offset = (flags & CHN_FM) ? synth_fm_phase_offset(e, c.fm, 0) : 0;
    const int32_t x = add_wave_before(c, flags, synth_osc_render(e, c, fm_offset), c.fm.output);
    osc[k] = x;
    if (flags & CHN_ACTIVE) {
      const int32_t y = shape_voice(e, c, flags, x, c.fm.output);
      if (out == nullptr) continue;  // not heard: the voice runs on all the same
      out[2 * k] = wrap_add32(out[2 * k], synth_pan_share(y, c.gain_left));
      out[2 * k + 1] = wrap_add32(out[2 * k + 1], synth_pan_share(y, c.gain_right));
    }
    step_voice(e, c);
  }
}

// Runs every bus over the whole run from the sends summed ahead, adding
// its output into the dry sum, which then holds the run's finished frames.
void mix_buses_ahead(SynthEngine& e, int32_t n) {
  for (int b = 0; b < ENGINE_BUSES; ++b) {
    int32_t* send = e.block_send[static_cast<size_t>(b)].data();
    const bool sent = ((e.block_buses >> b) & 1) != 0;
    if ((e.block_effects >> b) & 1) {
      if (!sent) std::fill(send, send + 2 * n, 0);
      fx_bus_process_block(e.buses[static_cast<size_t>(b)], send, e.block_dry.data(), n);
    } else if (sent) {
      for (int32_t k = 0; k < 2 * n; ++k) e.block_dry[static_cast<size_t>(k)] = wrap_add32(e.block_dry[static_cast<size_t>(k)], send[k]);
    }
  }
}

// Buses that run frame by frame in the run work out what they can ahead.
void open_bus_blocks(SynthEngine& e, int32_t n) {
  for (FxBus& bus : e.buses) fx_bus_begin_block(bus, n);
}

// Forgets the run before: nothing is worked out ahead.
void clear_run(SynthEngine& e) {
  e.block_mixed = false;
  e.block_effects = 0;
  e.block_channels = 0;
  e.block_full = 0;
  e.block_buses = 0;
  e.block_frame = 0;
  e.block_synced = 0;
}

// Oscillators ahead, channel by channel, where they can run on their own
// (none of the `bound` ones), the `synced` ones between their `restarts`;
// returns the channels whose outputs are in the run.
uint32_t render_oscillators_ahead(SynthEngine& e, int32_t count, uint32_t bound, uint32_t synced,
                                  const uint32_t* restarts, int32_t n) {
  uint32_t rendered = 0;
  for (int32_t i = 0; i < count; ++i) {
    if ((bound >> i) & 1) continue;
    SynthChannel& c = e.channels[static_cast<size_t>(i)];
    int32_t* out = e.osc_block[static_cast<size_t>(i)].data();
    if ((synced >> i) & 1) {
      synth_osc_render_synced(e, c, i, restarts, out, n, e.fm_block[static_cast<size_t>(i)].data());
      rendered |= 1u << i;
    } else if (synth_osc_render_block(e, c, out, n, e.fm_block[static_cast<size_t>(i)].data())) {
      rendered |= 1u << i;
    }
  }
  return rendered;
}

// Whole channels ahead: those whose oscillators ran ahead, and the others
// unless ring-modulated, which then run frame after frame but channel by
// channel (`in_order`). A ring-modulated channel joins only if its modulator
// does: the modulator's outputs, wave samples included, are complete before
// the channel it modulates runs. The channels bound by hard sync stay in the
// frame-by-frame mix.
uint32_t plan_whole_channels(const SynthEngine& e, int32_t count, uint32_t bound, uint32_t& in_order) {
  const SynthChannel* const channels = e.channels.data();
  in_order = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (((e.block_channels >> i) & 1) == 0 && (channels[i].flags & CHN_RING_MOD) == 0) in_order |= 1u << i;
  }
  in_order &= ~bound;
  uint32_t full = e.block_channels | in_order;
  for (bool changed = true; changed;) {
    changed = false;
    for (int32_t i = 0; i < count; ++i) {
      const SynthChannel& c = channels[i];
      if (((full >> i) & 1) && (c.flags & CHN_RING_MOD) && c.ring_source < count && ((full >> c.ring_source) & 1) == 0) {
        full &= ~(1u << i);
        changed = true;
      }
    }
  }
  return full & all_channels(count);
}

// Zeroes the dry sum and the sends of the buses the whole channels feed.
void clear_run_sums(SynthEngine& e, uint32_t full, int32_t n) {
  std::fill(e.block_dry.begin(), e.block_dry.begin() + 2 * n, 0);
  for (uint32_t m = full; m != 0; m &= m - 1) {
    const SynthChannel& c = e.channels[static_cast<size_t>(std::countr_zero(m))];
    const uint32_t b = c.fx_bus & ENGINE_BUS_MASK;
    if ((c.flags & CHN_FX_BUS) && ((e.block_buses >> b) & 1) == 0) {
      e.block_buses |= 1u << b;
      std::fill(e.block_send[b].begin(), e.block_send[b].begin() + 2 * n, 0);
    }
  }
}

// Where a channel's panned output goes: its bus's send, or the dry sum;
// nowhere for a channel that is not heard.
int32_t* output_of(SynthEngine& e, int i) {
  if ((e.unheard >> i) & 1) return nullptr;
  const SynthChannel& c = e.channels[static_cast<size_t>(i)];
  return (c.flags & CHN_FX_BUS) ? e.block_send[c.fx_bus & ENGINE_BUS_MASK].data() : e.block_dry.data();
}

// The run's restarts for a channel that hard sync restarts in it, else none.
const uint32_t* synced_restarts(const SynthEngine& e, int i) {
  return ((e.block_synced >> i) & 1) ? e.block_restarts.data() : nullptr;
}

// The channels whose oscillators ran ahead, from their outputs to their
// panned values; filtered ones are panned after all their filters have run.
void mix_rendered_ahead(SynthEngine& e, uint32_t rendered, int32_t count, int32_t n) {
  FilterRun filters[ENGINE_CHANNELS];
  PanVoice filtered_pans[ENGINE_CHANNELS];
  PanVoice pans[ENGINE_CHANNELS];
  int32_t filtered = 0;
  int32_t panned = 0;
  for (uint32_t m = rendered; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    SynthChannel& c = e.channels[static_cast<size_t>(i)];
    const VoiceRows rows{
        (c.flags & CHN_RING_MOD) && c.ring_source < count ? e.osc_block[c.ring_source].data() : nullptr,
        e.fm_block[static_cast<size_t>(i)].data(), synced_restarts(e, i), 1u << i};
    int32_t* values = e.block_held[static_cast<size_t>(i)].data();
    const bool has_filter = (c.flags & CHN_FILTER) != 0;
    const int32_t sounding = mix_voice_ahead(e, c, e.osc_block[static_cast<size_t>(i)].data(), rows, values, n);
    if (sounding == 0) continue;
    int32_t* out = output_of(e, i);
    const PanVoice pan{values, out, c.gain_left, c.gain_right, sounding};
    if (has_filter) {
      filters[filtered] = FilterRun{&c.filter, c.filter_mode, values, sounding};
      filtered_pans[filtered++] = pan;
    } else if (out != nullptr) {
      pans[panned++] = pan;
    }
  }
  if (filtered > 0) synth_filter_run(filters, filtered, n);
  for (int32_t v = 0; v < filtered; ++v) {
    if (filtered_pans[v].out != nullptr) pans[panned++] = filtered_pans[v];
  }
  synth_pan_run(pans, panned);
}

// The whole channels over the run: wave samples into the oscillator outputs
// first, so that every modulator's outputs are complete, then the channels
// that run in order, then the others.
void mix_channels_ahead(SynthEngine& e, uint32_t full, uint32_t in_order, int32_t count, int32_t n) {
  for (uint32_t m = full & e.block_channels; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    add_wave_before_run(e.channels[static_cast<size_t>(i)], e.osc_block[static_cast<size_t>(i)].data(),
                        e.fm_block[static_cast<size_t>(i)].data(), n, synced_restarts(e, i), 1u << i);
  }
  for (uint32_t m = full & in_order; m != 0; m &= m - 1) {
    const int i = std::countr_zero(m);
    SynthChannel& c = e.channels[static_cast<size_t>(i)];
    mix_channel_in_order(e, c, e.osc_block[static_cast<size_t>(i)].data(), output_of(e, i), n);
  }
  mix_rendered_ahead(e, full & e.block_channels, count, n);
}
}  // namespace

// What still goes one frame at a time: channels whose oscillators cannot run
// ahead (oversampling other than four passes; a phase outside the cycle,
// until its first step masks it in), the synced ones among them with their
// sources up the sync chain (synth_osc_sync_bound), and ring-modulated
// channels whose modulator is one of those (the carrier reads the
// modulator's output of each frame as it is mixed). Whatever the music
// changes (a multiplexed song's volumes, a program's waveform, a wave or a
// sync or ring source) changes on a tick, and a tick ends the run, so it
// holds no channel back.
void synth_begin_run(SynthEngine& e, uint32_t frames) {
  const auto n = static_cast<int32_t>(frames < static_cast<uint32_t>(ENGINE_BLOCK_FRAMES) ? frames : ENGINE_BLOCK_FRAMES);
  clear_run(e);
  e.block_effects = synth_buses_with_effects(e);
  const int32_t count = channel_count(e);
  const uint32_t bound = synth_osc_sync_bound(e, count);
  if (bound == all_channels(count)) {
    open_bus_blocks(e, n);
    return;
  }
  const uint32_t synced = synth_osc_plan_sync(e, count, bound, n, e.block_restarts.data());
  e.block_synced = synced;
  e.block_channels = render_oscillators_ahead(e, count, bound, synced, e.block_restarts.data(), n);
  uint32_t in_order = 0;
  const uint32_t full = plan_whole_channels(e, count, bound, in_order);
  if (full == 0) {
    open_bus_blocks(e, n);
    return;
  }
  clear_run_sums(e, full, n);
  mix_channels_ahead(e, full, in_order, count, n);
  e.block_full = full;
  if (full == all_channels(count)) {
    // Nothing is left to mix frame by frame, so the buses can run ahead too.
    mix_buses_ahead(e, n);
    e.block_mixed = true;
  } else {
    open_bus_blocks(e, n);
  }
}

void synth_end_run(SynthEngine& e) {
  for (FxBus& bus : e.buses) fx_bus_end_block(bus);
  clear_run(e);
}
}  // namespace qev
