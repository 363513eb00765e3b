// Note pitches to frequencies: the table that both the music routine and the
// synthesizer's wave players read.
#pragma once

#include <cstdint>

namespace qev {

// Pitch (8.8 semitones, 0 = the C of 16.35 Hz) to frequency in 1/16 Hz.
uint16_t note_frequency(int32_t pitch);

}  // namespace qev
