// Wave entries: filling an entry's 16-bit samples from 8- or 16-bit, mono or
// interleaved input, and reading an entry from a stream.
#pragma once

#include <cstdint>

#include "format/model.h"
#include "format/stream.h"

namespace qev {

inline constexpr int32_t WAVE_FMT_S16 = 0;
inline constexpr int32_t WAVE_FMT_S8 = 1;
inline constexpr int32_t WAVE_FMT_U8 = 2;

// Replaces the entry's samples with frame_count converted frames; without
// samples, or with no frames, empties it (data absent, length 0).
void wave_set_data(WaveEntry& entry, const void* samples, uint32_t frame_count, int32_t format,
                   int32_t channels, int32_t gain_num, int32_t gain_den);
// Frees the samples; length and the other fields stay.
void wave_free_data(WaveEntry& entry);
// Reads one wave entry of the given container version.
void wave_read_entry(uint32_t version, WaveEntry& entry, ByteStream* stream);

}  // namespace qev
