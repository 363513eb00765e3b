#include "fx/bus.h"

#include <algorithm>

namespace qev {

static_assert(FX_TAPS == FX_REVERB_TAPS, "one reverb tap per stored tap");

void fx_bus_init(FxBus& bus, uint32_t sample_rate) {
  fx_bus_free(bus);
  const bool fit_echoes = bus.fit_echoes;
  bus = FxBus{};
  bus.fit_echoes = fit_echoes;
  // The delay lines come when a song switches their effect on.
  reverb_setup(bus.reverb, sample_rate);
  chorus_setup(bus.chorus, sample_rate);
  crusher_init(bus.crusher, sample_rate);
}

void fx_bus_free(FxBus& bus) {
  reverb_free(bus.reverb);
  chorus_free(bus.chorus);
}

void fx_bus_apply(FxBus& bus, const FxSettings& settings) {
  bus.flags = settings.flags;
  // An effect whose memory cannot be had stays silent (the reverb) or passes
  // its input through (the chorus).
  if ((bus.flags & FX_REVERB) && !bus.fit_echoes) reverb_allocate(bus.reverb);
  if (bus.flags & FX_CHORUS) chorus_allocate(bus.chorus);
  for (int i = 0; i < FX_REVERB_TAPS; ++i) {
    const FxTap& tap = settings.taps[i];
    if (tap.tap_flags & FXTAP_ENABLED) {
      // The stored delay is unsigned, the gain signed; the reverb limits both.
      reverb_set_tap(bus.reverb, i, static_cast<uint16_t>(tap.delay_ms), tap.gain, tap.pan);
    } else {
      reverb_set_tap(bus.reverb, i, 0, -762, 0);
    }
  }
  // A fitted ring is sized once the taps it has to reach are known.
  if ((bus.flags & FX_REVERB) && bus.fit_echoes) reverb_allocate_fitted(bus.reverb);
  chorus_set(bus.chorus, settings.chorus_rate, settings.chorus_min_delay, settings.chorus_max_delay,
             settings.chorus_phase);
  crusher_set(bus.crusher, settings.downsample, settings.crush_bits,
              static_cast<int32_t>(bus.flags & FX_CRUSH_DITHER), settings.crush_gain);
}

void fx_bus_begin_block(FxBus& bus, int32_t frames) {
  if (bus.flags & FX_REVERB) reverb_begin_block(bus.reverb, frames);
}

void fx_bus_end_block(FxBus& bus) { reverb_end_block(bus.reverb); }

void fx_bus_process_block(FxBus& bus, const int32_t* in, int32_t* out, int32_t frames) {
  frames = std::clamp(frames, 0, REVERB_BLOCK_FRAMES);
  const uint32_t flags = bus.flags;
  int32_t sum[2 * REVERB_BLOCK_FRAMES];
  if (flags & FX_CHORUS) {
    chorus_process_run(bus.chorus, in, sum, frames);
  } else {
    std::copy(in, in + 2 * frames, sum);
  }
  if (flags & FX_REVERB) reverb_process_block(bus.reverb, in, sum, frames);
  if (flags & FX_CRUSH) crusher_process_run(bus.crusher, sum, frames);
  for (int32_t k = 0; k < 2 * frames; ++k) out[k] = wrap_add32(out[k], sum[k]);
}

}  // namespace qev
