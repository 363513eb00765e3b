#include "synth/engine.h"
#include "synth/voice.h"

namespace qev {
namespace {

// Oversampling beyond 2^31 passes would shift by the word width.
constexpr uint32_t kMaxOversampleShift = 31;

// The gated square: its output shows the state bit from before this pass;
// every lfsr_period passes the state toggles when the gate (poly5, mixed with
// poly17 or poly4 by the control bits) lets it.
inline void step_gated_square(SynthChannel& c, SynthOscillator& o) {
  o.lfsr_out = (o.lfsr_bit & 1) ? 0xFFFFu : 0u;
  if (o.lfsr_counter >= o.lfsr_period) {
    o.lfsr_counter = 0;
    uint32_t gate = o.poly5;
    switch (c.lfsr_control & 3) {
      case 0: gate &= o.poly17; break;
      case 2: gate &= o.poly4; break;
      default: break;
    }
    o.lfsr_bit ^= gate & 1;
  }
  o.lfsr_counter += 1;
  // All three oscillators' registers clock here, once per oscillator step,
  // so each runs three clocks per pass.
  const uint32_t tap17 = (c.lfsr_control & 8) ? 0x220u : 0x24000u;
  for (SynthOscillator& p : c.osc) {
    p.poly4 = synth_osc_clock_poly(p.poly4, 0x18);
    p.poly5 = synth_osc_clock_poly(p.poly5, 0x28);
    p.poly17 = synth_osc_clock_poly(p.poly17, tap17);
  }
}

}  // namespace

void synth_osc_reset(SynthOscillator& o) {
  o.player.direction = 0;
  o.player.position = 0;
  o.phase = 0;
  o.noise = OSC_NOISE_SEED;
  o.poly4 = o.poly5 = o.poly17 = 1;
  o.lfsr_counter = 0;
}

int32_t synth_osc_render(const SynthEngine& e, SynthChannel& c, uint32_t fm_offset) {
  const uint32_t shift = e.oversample_shift < kMaxOversampleShift ? e.oversample_shift : kMaxOversampleShift;
  const uint32_t passes = 1u << shift;
  const uint32_t flags = c.flags;
  const bool short_noise = (flags & CHN_SHORT_NOISE) != 0;
  const bool gated = (flags & CHN_LFSR) != 0;
  c.sync_out = 0;
  // The pass values are summed as a 32-bit word, wrapping as such.
  uint32_t sum = 0;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    // Every pass sounds the state from before its own step.
    for (const SynthOscillator& o : c.osc) {
      if (o.increment == 0) continue;
      sum += synth_osc_wave(flags, (fm_offset + o.phase) & 0xFFFFFF, c.pulse_width, o.noise, o.lfsr_out) - 0x8000u;
    }
    for (int j = 0; j < 3; ++j) {
      SynthOscillator& o = c.osc[j];
      const uint32_t old = o.phase;
      const uint32_t next = old + o.increment;
      if (j == 0) c.sync_out |= next & 0x1000000;
      o.phase = next & 0xFFFFFF;
      // The noise clocks on every change of phase bit 19: 32 times per cycle
      // at audible rates.
      if ((old ^ o.phase) & 0x80000) o.noise = synth_osc_clock_noise(o.noise, short_noise);
      if (gated) step_gated_square(c, o);
    }
  }
  return static_cast<int32_t>(sum) >> shift;
}

void synth_osc_sync(SynthEngine& e) {
  for (int32_t i = 0; i < e.channel_count; ++i) {
    SynthChannel& c = e.channels[static_cast<size_t>(i)];
    if ((c.flags & CHN_SYNC) == 0) continue;
    // Channels beyond the count are not rendered and never wrap.
    const int32_t src = c.sync_source;
    if (src >= e.channel_count || e.channels[static_cast<size_t>(src)].sync_out == 0) continue;
    for (SynthOscillator& o : c.osc) synth_osc_reset(o);
  }
}

void synth_set_waveform(SynthChannel& c, uint32_t waveform) {
  c.flags = (c.flags & ~CHN_WAVEFORM_MASK) | (waveform & CHN_WAVEFORM_MASK);
}

}  // namespace qev
