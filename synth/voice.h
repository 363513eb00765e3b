// Operations on a channel's voice pieces that the music routine drives: key-on
// and key-off, waveform, frequencies, pan, wavetable, FM and filter set-up.
// Frequencies are unsigned 16-bit in 1/16 Hz; 0 switches a voice off.
#pragma once

#include <cstdint>

#include "synth/engine.h"
#include "synth/envelope_step.h"
#include "synth/pan.h"
#include "synth/wave_assign.h"

namespace qev {

// Envelope: the rate formula, the per-sample step and scale (inline).
uint32_t synth_env_rate(const SynthEngine& engine, uint8_t rate);

// Key-on when the low byte of gate is nonzero, key-off when it is zero.
void synth_trigger(SynthEngine& engine, int32_t channel, uint32_t gate);
void synth_set_buzz_shape(SynthChannel& channel, uint8_t shape);
// Replaces the CHN_WAVEFORM_MASK bits of the channel's flags.
void synth_set_waveform(SynthChannel& channel, uint32_t waveform);

void synth_set_osc_frequency(SynthEngine& engine, int32_t channel, int32_t index, uint16_t frequency);
void synth_set_wave_frequency(SynthEngine& engine, int32_t channel, int32_t index, uint16_t frequency);
void synth_set_fm_frequency(SynthEngine& engine, FmOperator& op, uint16_t frequency);
void synth_set_buzz_frequency(SynthEngine& engine, int32_t channel, uint16_t frequency);

void synth_fm_set_wave(FmOperator& op, const WaveEntry* wave);
// Filter from a cutoff 0..2047 and a resonance index 0..3.
void synth_set_filter(SynthEngine& engine, int32_t channel, uint32_t cutoff, uint32_t resonance_index);

// Per-sample pieces run by the mixer and the voice update.
// All oversampling passes of the three oscillators for one output sample; the
// mean of the passes, with fm_offset added to every phase read.
int32_t synth_osc_render(const SynthEngine& engine, SynthChannel& channel, uint32_t fm_offset);
// The oscillator outputs of the next `frames` frames (at most
// ENGINE_BLOCK_FRAMES), as synth_osc_render would give them frame after frame
// with the channel's FM displacement; an FM channel's modulator is stepped
// through the whole run here (the voice update must not step it again).
// False, with nothing changed, for a channel that must run frame by frame
// (FM with a wavetable, the gated square, other oversampling). The caller
// makes sure that nothing restarts the oscillators meanwhile (no channel
// syncs).
bool synth_osc_render_block(const SynthEngine& engine, SynthChannel& channel, int32_t* out, int32_t frames);
// Restarts the oscillators of every syncing channel whose source wrapped.
void synth_osc_sync(SynthEngine& engine);
// One output sample of the FM modulator.
void synth_fm_update(const SynthEngine& engine, FmOperator& op);
// The modulator over a run of frames: each frame's phase displacement of the
// oscillators (as synth_fm_phase_offset gives it), then its step.
void synth_fm_run(const SynthEngine& engine, FmOperator& op, uint32_t* displacement, int32_t frames);
// The modulator's phase displacement of the oscillators, added to base.
inline uint32_t synth_fm_phase_offset(const SynthEngine&, const FmOperator& op, uint32_t base) {
  return (base + (op.output << 17)) & 0xFFFFFF;
}
// The carrier wave's read position displaced by the modulator.
int64_t synth_fm_wave_position(const SynthEngine& engine, const FmOperator& op, const WaveEntry* entry,
                               int64_t position);

}  // namespace qev
