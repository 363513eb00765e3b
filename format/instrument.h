// The instrument record: the instrument body stored in songs, and the
// stand-alone "qev!inst" record that may carry its own wave entries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "format/load_report.h"
#include "format/model.h"
#include "format/stream.h"

namespace qev {

inline constexpr uint8_t INST_VERSION = 27;
// Stored wave indexes of a stand-alone record: the wave entry follows the
// body, or the modulator uses the instrument's own wave.
inline constexpr uint8_t INST_WAVE_EMBEDDED = 0xFF;
inline constexpr uint8_t INST_FM_WAVE_OWN = 0xFE;

// Sets every field to the value an instrument has when a file does not say.
void inst_defaults(Instrument& inst);

// Reads an instrument body of the given version. With a wave table (128
// entries), embedded wave entries are read into its first empty entries.
int inst_read_body(uint32_t version, ByteStream* stream, Instrument& inst, WaveEntry* waves);
// Reads a "qev!inst" record; 0 on a wrong magic or a version above 27, with
// the instrument untouched, or when its wave data is beyond the load limit.
// With a report, input that ends early or runs on after the record is noted.
int inst_read_record(ByteStream* stream, Instrument& inst, WaveEntry* waves, LoadReport* report = nullptr);
int inst_load_path(const char* path, Instrument& inst, WaveEntry* waves, LoadReport* report = nullptr);
// Reads from an open file, which stays open.
int inst_load_file(std::FILE* file, Instrument& inst, WaveEntry* waves);
// Reads a bare body of any version from an open file (no magic, no version).
int inst_read_body_file(uint32_t version, std::FILE* file, Instrument& inst, WaveEntry* waves);

// A current-version "qev!inst" record. With `wave`, that entry is embedded
// and the instrument's wave refers to it; with `fm_wave`, the modulator's
// entry is embedded too, or, when it is the same entry as `wave`, the
// modulator is marked as using the instrument's own wave.
std::vector<uint8_t> inst_write_record(const Instrument& inst, const WaveEntry* wave = nullptr,
                                       const WaveEntry* fm_wave = nullptr);

}  // namespace qev
