// The vibrato and pulse-width LFO: a sine table and a random table, owned by
// each music state.
#pragma once

#include <cstdint>

#include "music/random.h"

namespace qev {

inline constexpr uint32_t LFO_TABLE_SIZE = 128;

// LFO shapes; any other shape reads the random table.
inline constexpr uint8_t LFO_SINE = 0;
inline constexpr uint8_t LFO_RAMP_UP = 1;
inline constexpr uint8_t LFO_RAMP_DOWN = 2;
inline constexpr uint8_t LFO_SQUARE = 4;
inline constexpr uint32_t LFO_TABLE_MASK = LFO_TABLE_SIZE - 1;

struct MusicLfoTables {
  int8_t sine[LFO_TABLE_SIZE] = {};     // one sine cycle, -127..127
  uint8_t random[LFO_TABLE_SIZE] = {};  // low bytes of generator draws, read as -128..127
};

// Fills the sine table and draws the random table from the generator (128
// draws).
void music_build_lfo_tables(MusicLfoTables& tables, MusicRandom& random);
int8_t music_sine_entry(const MusicLfoTables& tables, uint32_t index);
int8_t music_random_entry(const MusicLfoTables& tables, uint32_t index);
// The LFO at x for a shape: -128..127. One cycle of the sine, ramps and
// square is 128 units of x; the random table holds each entry for 8 units and
// repeats after 1024.
int8_t music_lfo_value(const MusicLfoTables& tables, uint16_t x, uint8_t shape);

}  // namespace qev
