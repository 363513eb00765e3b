#include "music/lfo.h"

#include <cmath>
#include <numbers>

namespace qev {

void music_build_lfo_tables(MusicLfoTables& tables, MusicRandom& random) {
  for (uint32_t i = 0; i < LFO_TABLE_SIZE; ++i) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(i) / 128.0;
    tables.sine[i] = static_cast<int8_t>(static_cast<int32_t>(127.0 * std::sin(angle)));
  }
  for (uint8_t& v : tables.random) v = static_cast<uint8_t>(music_random_next(random) & 0xFF);
}

int8_t music_sine_entry(const MusicLfoTables& tables, uint32_t index) { return tables.sine[index & LFO_TABLE_MASK]; }

int8_t music_random_entry(const MusicLfoTables& tables, uint32_t index) {
  return static_cast<int8_t>(tables.random[index & LFO_TABLE_MASK]);
}

int8_t music_lfo_value(const MusicLfoTables& tables, uint16_t x, uint8_t shape) {
  const int32_t phase = x & LFO_TABLE_MASK;
  switch (shape) {
    case LFO_SINE:
      return tables.sine[phase];
    case LFO_RAMP_UP:
      return static_cast<int8_t>(2 * phase - 128);
    case LFO_RAMP_DOWN:
      return static_cast<int8_t>(127 - 2 * phase);
    case LFO_SQUARE:
      return (x & 64) == 0 ? 127 : -128;
    default:
      // Each random value holds for 16 phase units (8 of x).
      return music_random_entry(tables, x >> 3);
  }
}

}  // namespace qev
