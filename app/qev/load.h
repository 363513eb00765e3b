// Finding out what a file holds before handing it to the readers, so that a
// failure can say why: missing, unreadable, not one of the three record
// kinds, or of a version the readers reject.
#pragma once

#include <cstdint>
#include <string>

#include "format/load_report.h"
#include "format/model.h"
#include "format/stream.h"
#include "player/player.h"

namespace qev {

enum class RecordKind { Song, Instrument, FxSettings };

struct FileHead {
  RecordKind kind = RecordKind::Song;
  uint8_t version = 0;
};

// The newest version the song and instrument readers accept; effect-settings
// records are read whatever their version.
inline constexpr uint8_t NEWEST_RECORD_VERSION = 27;

// Whether a path names standard input: "-" or /dev/stdin.
bool is_standard_input(const std::string& path);
// A stream over a record file (close it with stream_close); none with the
// reason in error. Standard input, pipes and devices can be read only once:
// they are read whole at their first use and kept, so that probing their
// head and loading them read the same bytes.
ByteStream* open_input(const std::string& path, std::string& error);

// Reads the magic and the version byte; false with the reason in error.
bool probe_file(const std::string& path, FileHead& head, std::string& error);

const char* record_kind_name(RecordKind kind);

// Loads a song file as the player interface does (free it with
// player_free_song); none with the reason in error when the file is no song
// or cannot be read. With a report, damage that the load went past is noted.
Song* load_song(const std::string& path, std::string& error, LoadReport* report = nullptr);

// Why a song of `length` rows cannot start at `row` (empty when it can):
// the same words for every command that starts a song part-way.
std::string start_row_problem(uint32_t row, uint32_t length);

// "qev: warning: PATH: what" on standard error for each warning.
void report_load_warnings(const std::string& path, const LoadReport& report);

// "qev: PATH: reason" on standard error, the path escaped so that the
// message stays on one line.
void report_file_error(const std::string& path, const std::string& reason);
void report_error(const std::string& message);

}  // namespace qev
