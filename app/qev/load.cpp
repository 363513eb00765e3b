/*
 * Identifies and opens qev record files for the commands, and prints their errors in one shared
 * style. probe_file reads the eight-byte magic and the version byte to decide the kind; open_input
 * then gives the readers a stream, and load_song combines both into a Song. Standard input, and
 * other paths that read_whole_first flags, are read whole once into a process-wide map guarded by
 * a mutex, so every later probe or open of the same path reuses the same bytes. The report
 * functions flush standard output before writing to standard error.
 */
#include "app/qev/load.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "app/qev/system.h"
#include "app/qev/value.h"
#include "format/song.h"
#include "format/wave.h"

namespace qev {

// These names appear in messages and in the table's rows for records that are not songs.
const char* record_kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::Song: return "song";
    case RecordKind::Instrument: return "instrument";
    case RecordKind::FxSettings: return "effect-settings";
  }
  return "";
}

namespace {

// The most a record read whole from a pipe may hold: above what the
// loaders accept for a song's model.
constexpr size_t kMostPipedBytes = size_t{320} << 20;

// Held bytes are keyed by path, and both spellings of standard input are stored under "-" so that
// they share one read. Entries are never removed, and std::map does not move its elements, so the
// pointers that held_bytes returns stay valid for the rest of the run.
struct HeldInput {
  std::mutex lock;
  std::map<std::string, std::vector<uint8_t>> bytes;
};

HeldInput& held_inputs() {
  // A function-local static is built on first use, so it exists before any caller reaches it.
  static HeldInput held;
  return held;
}

// The whole of a pipe, device or standard input, read at its first use.
const std::vector<uint8_t>* held_bytes(const std::string& path, std::string& error) {
  HeldInput& held = held_inputs();
  // The lock covers both the lookup and the read, so two callers cannot read the same input twice.
  std::lock_guard<std::mutex> guard(held.lock);
  const std::string key = is_standard_input(path) ? "-" : path;
  auto found = held.bytes.find(key);
  if (found != held.bytes.end()) return &found->second;
  std::FILE* f = key == "-" ? stdin : nullptr;
  errno = 0;
  if (f == nullptr) f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot open: " + sys::error_text(errno != 0 ? errno : ENOENT);
    return nullptr;
  }
  std::vector<uint8_t> all;
  uint8_t chunk[65536];
  size_t got;
  // Reading stops at the end of input or once more than kMostPipedBytes is held, so at most one 64
  // KiB chunk past the limit is read before the check below rejects it.
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && all.size() <= kMostPipedBytes) {
    all.insert(all.end(), chunk, chunk + got);
  }
  const bool failed = std::ferror(f) != 0;
  // errno is taken here, before fclose can change it.
  const int read_errno = errno;
  // Standard input stays open; only a file opened here is closed.
  if (f != stdin) std::fclose(f);
  // Nothing is stored on failure, so a later call for the same path tries again.
  if (failed) {
    error = "cannot read: " + sys::error_text(read_errno != 0 ? read_errno : EIO);
    return nullptr;
  }
  if (all.size() > kMostPipedBytes) {
    // The limit is shown in MiB: (320 << 20) >> 20 is 320.
    error = "cannot read: more than " + std::to_string(kMostPipedBytes >> 20) + " MiB";
    return nullptr;
  }
  return &held.bytes.emplace(key, std::move(all)).first->second;
}

bool read_whole_first(const std::string& path) {
  // These are paths that cannot be reopened and read again: standard input, and whatever
  // sys::path_type classes as Other.
  return is_standard_input(path) || sys::path_type(path) == sys::PathType::Other;
}

}  // namespace

bool is_standard_input(const std::string& path) { return path == "-" || path == "/dev/stdin"; }

ByteStream* open_input(const std::string& path, std::string& error) {
  if (read_whole_first(path)) {
    const std::vector<uint8_t>* bytes = held_bytes(path, error);
    if (bytes == nullptr) return nullptr;
    // The memory stream reads the held copy. Its size fits in 32 bits because a held input is at
    // most 320 MiB, which is 335,544,320 bytes.
    return stream_open_memory(bytes->data(), static_cast<uint32_t>(bytes->size()));
  }
  errno = 0;
  ByteStream* s = stream_open_path(path.c_str());
  if (s == nullptr) error = "cannot open: " + sys::error_text(errno != 0 ? errno : ENOENT);
  return s;
}

bool probe_file(const std::string& path, FileHead& head, std::string& error) {
  // Nine bytes: the eight-byte magic, then the version byte.
  uint8_t bytes[9] = {};
  size_t got = 0;
  if (read_whole_first(path)) {
    const std::vector<uint8_t>* whole = held_bytes(path, error);
    if (whole == nullptr) return false;
    got = std::min(whole->size(), sizeof bytes);
    std::copy(whole->begin(), whole->begin() + static_cast<std::ptrdiff_t>(got), bytes);
  } else {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      error = "cannot open: " + sys::error_text(errno != 0 ? errno : ENOENT);
      return false;
    }
    errno = 0;
    got = std::fread(bytes, 1, sizeof bytes, f);
    const bool failed = std::ferror(f) != 0;
    const int read_errno = errno;
    std::fclose(f);
    if (failed) {
      error = "cannot read: " + sys::error_text(read_errno != 0 ? read_errno : EIO);
      return false;
    }
  }
  const char* magic = reinterpret_cast<const char*>(bytes);
  // Each magic needs all eight bytes, so a shorter file matches none and is rejected as no record.
  if (got >= 8 && std::memcmp(magic, "qev!song", 8) == 0) {
    head.kind = RecordKind::Song;
  } else if (got >= 8 && std::memcmp(magic, "qev!inst", 8) == 0) {
    head.kind = RecordKind::Instrument;
  } else if (got >= 8 && std::memcmp(magic, "qev!efex", 8) == 0) {
    head.kind = RecordKind::FxSettings;
  } else {
    error = "not a song, instrument or effect-settings file";
    return false;
  }
  // A file of exactly eight bytes that matches a magic fails here, with its kind named in the
  // message.
  if (got < 9) {
    error = std::string("truncated ") + record_kind_name(head.kind) + " file: no version byte";
    return false;
  }
  head.version = bytes[8];
  // Song and instrument versions above NEWEST_RECORD_VERSION are refused: with the limit at 27,
  // version 27 passes and 28 fails.
  if (head.kind != RecordKind::FxSettings && head.version > NEWEST_RECORD_VERSION) {
    error = std::string("unsupported ") + record_kind_name(head.kind) + " version " +
            std::to_string(head.version) + " (versions 0 to " + std::to_string(NEWEST_RECORD_VERSION) +
            " can be read)";
    return false;
  }
  return true;
}

Song* load_song(const std::string& path, std::string& error, LoadReport* report) {
  FileHead head;
  if (!probe_file(path, head, error)) return nullptr;
  if (head.kind != RecordKind::Song) {
    error = std::string("is an ") + (head.kind == RecordKind::Instrument ? "instrument" : "effect-settings") +
            " record, not a song";
    return nullptr;
  }
  // The same empty song the player interface loads into, so that
  // player_free_song releases it.
  auto* song = new Song{};
  // All wave entries start empty; the reader then fills those that the file uses.
  for (WaveEntry& w : song->waves) wave_set_data(w, nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
  ByteStream* stream = open_input(path, error);
  // The stream is closed before either outcome is checked, so each failure path below only has to
  // delete the song.
  const int loaded = stream != nullptr ? song_read(stream, *song, song->waves.data(), report) : 0;
  if (stream != nullptr) stream_close(stream);
  if (stream == nullptr) {
    delete song;
    return nullptr;
  }
  if (loaded == 0) {
    delete song;
    // The head was fine, so the reader refused the body (for one, counts
    // that would need more memory than a song may hold).
    error = "cannot load the song: the reader rejected its contents";
    return nullptr;
  }
  return song;
}

std::string start_row_problem(uint32_t row, uint32_t length) {
  // Row 0 is always accepted, even for an empty song. Row 5 of a 3-row song gives "cannot start at
  // row 5: the song has 3 rows (0 to 2)".
  if (row == 0 || row < length) return "";
  return "cannot start at row " + std::to_string(row) + ": the song has " + std::to_string(length) +
         (length == 1 ? " row" : " rows") + " (0 to " + std::to_string(length > 0 ? length - 1 : 0) + ")";
}

void report_load_warnings(const std::string& path, const LoadReport& report) {
  std::string shown;
  // The path is escaped once and reused for every warning line.
  text_append_escaped(shown, path);
  for (const LoadWarning& w : report.warnings) report_error("warning: " + shown + ": " + load_warning_text(w));
}

void report_error(const std::string& message) {
  // Standard output is flushed first, so its text comes out before the message when both go to one
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "qev: %s\n", message.c_str());
}

void report_file_error(const std::string& path, const std::string& reason) {
  std::string shown;
  text_append_escaped(shown, path);
  report_error(shown + ": " + reason);
}

}  // namespace qev
