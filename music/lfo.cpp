#include "music/lfo.h"

namespace qev {
namespace {

// One cycle of 127 sin(2 pi i / 128), truncated towards zero. Kept as data
// rather than worked out at start, so that every build plays the same table
// without calling the C library's sine (a test checks it against the
// formula).
constexpr int8_t kLfoSine[LFO_TABLE_SIZE] = {
    0, 6, 12, 18, 24, 30, 36, 42, 48, 54, 59, 65, 70, 75, 80, 85,
    89, 94, 98, 102, 105, 108, 112, 114, 117, 119, 121, 123, 124, 125, 126, 126,
    127, 126, 126, 125, 124, 123, 121, 119, 117, 114, 112, 108, 105, 102, 98, 94,
    89, 85, 80, 75, 70, 65, 59, 54, 48, 42, 36, 30, 24, 18, 12, 6,
    0, -6, -12, -18, -24, -30, -36, -42, -48, -54, -59, -65, -70, -75, -80, -85,
    -89, -94, -98, -102, -105, -108, -112, -114, -117, -119, -121, -123, -124, -125, -126, -126,
    -127, -126, -126, -125, -124, -123, -121, -119, -117, -114, -112, -108, -105, -102, -98, -94,
    -89, -85, -80, -75, -70, -65, -59, -54, -48, -42, -36, -30, -24, -18, -12, -6,
};

}  // namespace

void music_build_lfo_tables(MusicLfoTables& tables, MusicRandom& random) {
  for (uint32_t i = 0; i < LFO_TABLE_SIZE; ++i) tables.sine[i] = kLfoSine[i];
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
