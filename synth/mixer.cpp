#include "fx/bus.h"
#include "synth/engine.h"
#include "synth/envelope_step.h"
#include "synth/voice.h"

namespace qev {
namespace {

// Signed 32-bit sums and products wrap as two's complement words.
inline int32_t add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(int64_t{a} * b)));
}

// The read position of wave player j, displaced by the FM modulator when the
// channel has one.
inline int32_t fetch_wave(const SynthEngine& e, const SynthChannel& c, const WavePlayer& p) {
  int64_t pos = p.position;
  if (c.flags & CHN_FM) pos = synth_fm_wave_position(e, c.fm, c.wave, pos);
  return synth_wave_fetch(p, c.wave, pos);
}

inline bool wave_sounds(const WavePlayer& p) { return p.playing != 0 && p.increment != 0; }

}  // namespace

StereoFrame synth_mix_sample(SynthEngine& e) {
  int32_t osc_out[ENGINE_CHANNELS];
  int32_t send_left[ENGINE_BUSES] = {};
  int32_t send_right[ENGINE_BUSES] = {};
  int32_t left = 0;
  int32_t right = 0;
  const int32_t count = e.channel_count < ENGINE_CHANNELS ? e.channel_count : ENGINE_CHANNELS;
  SynthChannel* const channels = e.channels.data();
  const uint32_t ahead = e.block_channels;

  // First pass: every channel's oscillators run, sounding or not, so that
  // phases keep moving and ring modulators are available to all. Inside a
  // run of the fill, most channels' outputs have been rendered ahead.
  for (int32_t i = 0; i < count; ++i) {
    SynthChannel& c = channels[i];
    const uint32_t flags = c.flags;
    int32_t x;
    if ((ahead >> i) & 1) {
      x = e.osc_block[static_cast<size_t>(i)][e.block_frame];
    } else {
      const uint32_t fm_offset = (flags & CHN_FM) ? synth_fm_phase_offset(e, c.fm, 0) : 0;
      x = synth_osc_render(e, c, fm_offset);
    }
    // Wavetable samples before the envelope weigh as one full oscillator each.
    if ((flags & (CHN_WAVE | CHN_WAVE_DIRECT)) == CHN_WAVE && c.wave != nullptr) {
      for (const SynthOscillator& o : c.osc) {
        if (wave_sounds(o.player)) x = add32(x, fetch_wave(e, c, o.player));
      }
    }
    osc_out[i] = x;
  }

  // Second pass: sounding channels through ring modulation, envelope, filter
  // and pan into the dry sum or their bus.
  for (int32_t i = 0; i < count; ++i) {
    SynthChannel& c = channels[i];
    const uint32_t flags = c.flags;
    if ((flags & CHN_ACTIVE) == 0) continue;
    int32_t x = osc_out[i];
    if (flags & CHN_RING_MOD) {
      // A source that is not mixed this frame is a modulator at 0.
      const int32_t m = c.ring_source < count ? osc_out[c.ring_source] : 0;
      x = synth_ring_mod(m, x);
    }
    int32_t y = synth_env_apply(e, flags, c.envelope, x);
    // Direct wavetable samples follow the channel volume but not the envelope.
    if ((flags & (CHN_WAVE | CHN_WAVE_DIRECT)) == (CHN_WAVE | CHN_WAVE_DIRECT) && c.wave != nullptr) {
      for (const SynthOscillator& o : c.osc) {
        if (wave_sounds(o.player)) y = add32(y, mul32(fetch_wave(e, c, o.player), c.envelope.volume) / 128);
      }
    }
    if (flags & CHN_FILTER) {
      synth_filter_process(c.filter, y);
      switch (c.filter_mode) {
        case 1: y = synth_filter_highpass(c.filter); break;
        case 2: y = synth_filter_bandpass(c.filter); break;
        default: y = synth_filter_lowpass(c.filter); break;
      }
    }
    const int32_t l = mul32(y, c.gain_left) / 2048;
    const int32_t r = mul32(y, c.gain_right) / 2048;
    if (flags & CHN_FX_BUS) {
      const uint32_t b = c.fx_bus & (ENGINE_BUSES - 1);
      send_left[b] = add32(send_left[b], l);
      send_right[b] = add32(send_right[b], r);
    } else {
      left = add32(left, l);
      right = add32(right, r);
    }
  }

  // Every bus runs every frame, so reverb and chorus tails ring out after
  // their channels fall silent. A bus with no effect on passes its input.
  for (int b = 0; b < ENGINE_BUSES; ++b) {
    FxBus& bus = e.buses[static_cast<size_t>(b)];
    int32_t bl = send_left[b];
    int32_t br = send_right[b];
    if (bus.flags & (FX_CHORUS | FX_REVERB | FX_CRUSH)) fx_bus_process(bus, bl, br, bl, br);
    left = add32(left, bl);
    right = add32(right, br);
  }
  return {left, right};
}

void synth_update_voices(SynthEngine& e) {
  const int32_t count = e.channel_count < ENGINE_CHANNELS ? e.channel_count : ENGINE_CHANNELS;
  SynthChannel* const channels = e.channels.data();
  uint32_t any_sync = 0;
  for (int32_t i = 0; i < count; ++i) {
    SynthChannel& c = channels[i];
    const uint32_t flags = synth_env_step(e, c.flags, c.buzz_shape, c.envelope);
    c.flags = flags;
    if (flags & CHN_WAVE) {
      for (SynthOscillator& o : c.osc) synth_wave_advance(o.player, c.wave);
    }
    if (flags & CHN_FM) synth_fm_update(e, c.fm);
    any_sync |= flags;
  }
  // Hard sync only restarts channels that have it.
  if (any_sync & CHN_SYNC) synth_osc_sync(e);
}

}  // namespace qev
