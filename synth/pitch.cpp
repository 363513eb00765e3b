#include "synth/pitch.h"

#include "common/note_frequency.h"
#include "format/model.h"
#include "synth/engine.h"

namespace qev {
namespace {

// Frequency ratios of the FM modulator: low nibble of the harmonic byte over
// high nibble.
constexpr uint64_t kHarmonic[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Wave player rate, 16.16 samples per output sample, for a note frequency f:
// the entry's own rate at its base note.
uint64_t wave_rate(const SynthEngine& e, const WaveEntry& w, uint64_t f) {
  const uint64_t base = note_frequency(w.base_note);
  if (base == 0) return 0;
  return (((uint64_t{w.sample_rate} << 16) / e.sample_rate) * f) / base;
}

}  // namespace

void synth_set_osc_frequency(SynthEngine& e, int32_t channel, int32_t index, uint16_t f) {
  SynthChannel* c = synth_channel_at(e, channel);
  if (c == nullptr || index < 0 || index > 2) return;
  SynthOscillator& o = c->osc[static_cast<size_t>(index)];
  if (f != 0 && e.sample_rate != 0) {
    const uint32_t shift = e.oversample_shift < OSC_MAX_OVERSAMPLE_SHIFT ? e.oversample_shift : OSC_MAX_OVERSAMPLE_SHIFT;
    const uint64_t per_pass = (uint64_t{0x1000000} >> shift) >> 4;
    o.increment = static_cast<uint32_t>((f * per_pass) / e.sample_rate);
    // One note cycle in output samples; the gated square counts it in passes.
    o.lfsr_period = static_cast<uint32_t>((uint64_t{e.sample_rate} * 16) / f);
  } else {
    o.increment = 0;
  }
  // The modulator follows oscillator 0 only.
  if (index == 0) synth_set_fm_frequency(e, c->fm, f);
}

void synth_set_fm_frequency(SynthEngine& e, FmOperator& op, uint16_t f) {
  if (e.sample_rate == 0) return;
  const uint64_t mul = kHarmonic[op.harmonic & 15];
  const uint64_t div = kHarmonic[op.harmonic >> 4];
  const uint64_t t = (uint64_t{f} << 20) / e.sample_rate;
  op.increment = static_cast<uint32_t>((t * mul) / div);
  if (op.wave != nullptr) {
    op.player.playing = 1;
    op.player.increment = static_cast<uint32_t>((wave_rate(e, *op.wave, f) * mul) / div);
  }
}

void synth_set_wave_frequency(SynthEngine& e, int32_t channel, int32_t index, uint16_t f) {
  SynthChannel* c = synth_channel_at(e, channel);
  if (c == nullptr || index < 0 || index > 2) return;
  WavePlayer& p = c->osc[static_cast<size_t>(index)].player;
  if (f != 0 && c->wave != nullptr && e.sample_rate != 0) {
    p.increment = static_cast<uint32_t>(wave_rate(e, *c->wave, f));
  } else {
    p.playing = 0;
    p.increment = 0;
  }
}

void synth_set_buzz_frequency(SynthEngine& e, int32_t channel, uint16_t f) {
  SynthChannel* c = synth_channel_at(e, channel);
  if (c == nullptr || e.sample_rate == 0) return;
  // One sweep of 0x1000000 lasts 16 x R / f samples.
  c->envelope.delta = static_cast<uint32_t>((uint64_t{f} << 20) / e.sample_rate);
}

}  // namespace qev
