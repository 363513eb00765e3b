// Frequencies of a channel's voice pieces: oscillators, wave players, FM
// operator and buzz sweep. Frequencies are unsigned 16-bit in 1/16 Hz; 0
// switches a voice off.
#pragma once

#include <cstdint>

#include "synth/engine.h"

namespace qev {

// Oscillator 0..2; oscillator 0 also sets the FM modulator's frequency.
void synth_set_osc_frequency(SynthEngine& engine, int32_t channel, int32_t index, uint16_t frequency);
void synth_set_wave_frequency(SynthEngine& engine, int32_t channel, int32_t index, uint16_t frequency);
void synth_set_fm_frequency(SynthEngine& engine, FmOperator& op, uint16_t frequency);
void synth_set_buzz_frequency(SynthEngine& engine, int32_t channel, uint16_t frequency);

}  // namespace qev
