// Volume envelope of a channel (and of its FM operator): ADSR over a 24-bit
// level, or the buzz sweep looked up in a 16-step volume table.
#pragma once

#include <cstdint>

namespace qev {

struct SynthEngine;

inline constexpr uint8_t ENV_ATTACK = 0;
inline constexpr uint8_t ENV_DECAY = 1;
inline constexpr uint8_t ENV_SUSTAIN = 2;
inline constexpr uint8_t ENV_RELEASE = 3;
inline constexpr uint8_t ENV_DONE = 4;
// A buzz sweep's direction, held in the same state byte; a key-off moves it
// to ENV_RELEASE.
inline constexpr uint8_t BUZZ_RISING = 0;
inline constexpr uint8_t BUZZ_FALLING = 1;
// Bits of a buzz shape: the sweep rises (else falls), and turns at either end
// as a triangle (else restarts as a saw).
inline constexpr uint8_t BUZZ_SHAPE_RISING = 0x1;
inline constexpr uint8_t BUZZ_SHAPE_TRIANGLE = 0x2;

struct SynthEnvelope {
  uint8_t volume = 0;   // 0..255, 128 = unity
  uint32_t level = 0;   // ADSR 0..0xFF0000 (peak); buzz sweep 0..0xFFFFFF
  uint32_t delta = 0;   // level step per output sample
  uint8_t state = 0;    // ENV_ state; BUZZ_RISING or BUZZ_FALLING for a sweep
  uint8_t attack = 0;   // rate 0..255, 0 fastest
  uint8_t decay = 0;    // rate 0..255, 0 fastest
  uint8_t sustain = 0;  // level 0..31, in steps of 0x80000
  uint8_t release = 0;  // rate 0..255, 0 fastest
};

// The decay and release curve at step i of 1024 (the level's bits 14..23):
// the square of the level, in 16 bits. The engine keeps it as a table
// (curve_table); a loop that the vectors run works it out instead.
inline constexpr uint32_t synth_env_curve(uint32_t i) { return (i * (i >> 1)) >> 3; }

// The level step per sample of an envelope rate 0..255 at the engine's
// sample rate: the peak level over 64 r^2 samples at 22,050 Hz.
uint32_t synth_env_rate(const SynthEngine& engine, uint8_t rate);

}  // namespace qev
