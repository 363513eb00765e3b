// The effect-settings record: the settings of one effect bus, stored in
// songs and as the stand-alone "qev!efex" record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "format/load_report.h"
#include "format/model.h"
#include "format/stream.h"

namespace qev {

inline constexpr uint8_t FX_SETTINGS_VERSION = 27;

// Reads one body of the given version over what settings holds (the record
// is not cleared first).
void fx_settings_read_body(ByteStream* stream, FxSettings& settings, uint32_t version);
// Reads a "qev!efex" record of any version; 0 on a wrong magic (settings
// untouched).
// With a report, input that ends early or runs on after the record is noted.
int fx_settings_read_record(ByteStream* stream, FxSettings& settings, LoadReport* report = nullptr);
// Reads from an open file, which stays open.
int fx_settings_load_file(std::FILE* file, FxSettings& settings);
int fx_settings_load_path(const char* path, FxSettings& settings, LoadReport* report = nullptr);

// A current-version "qev!efex" record.
std::vector<uint8_t> fx_settings_write_record(const FxSettings& settings);

}  // namespace qev
