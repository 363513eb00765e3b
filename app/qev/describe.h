// What the info command says about a song, an instrument or an effect bus,
// as a tree of values.
#pragma once

#include <cstdint>
#include <string>

#include "app/qev/value.h"
#include "format/model.h"

namespace qev {

// The wave entries an instrument's indexes point into, with their names
// (names may be absent: count 0).
struct WaveTable {
  const WaveEntry* entries = nullptr;  // MAX_WAVES records
  const WaveName* names = nullptr;
  int32_t name_count = 0;
};

Value describe_instrument(const Instrument& inst, const WaveTable& waves);
Value describe_fx_settings(const FxSettings& fx);
// The entries worth listing: those holding samples, and every named one.
Value describe_waves(const WaveTable& waves);
// play_time_ms < 0: no estimate.
Value describe_song(const Song& song, uint8_t version, int64_t play_time_ms);

// Whether a bus record holds nothing at all (never stored in the file).
bool fx_settings_blank(const FxSettings& fx);

}  // namespace qev
