#include "app/qev/load.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/qev/system.h"
#include "app/qev/value.h"
#include "format/song.h"
#include "format/wave.h"

namespace qev {

const char* record_kind_name(RecordKind kind) {
  switch (kind) {
    case RecordKind::Song: return "song";
    case RecordKind::Instrument: return "instrument";
    case RecordKind::FxSettings: return "effect-settings";
  }
  return "";
}

bool probe_file(const std::string& path, FileHead& head, std::string& error) {
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot open: " + sys::error_text(errno != 0 ? errno : ENOENT);
    return false;
  }
  uint8_t bytes[9] = {};
  errno = 0;
  const size_t got = std::fread(bytes, 1, sizeof bytes, f);
  const bool failed = std::ferror(f) != 0;
  const int read_errno = errno;
  std::fclose(f);
  if (failed) {
    error = "cannot read: " + sys::error_text(read_errno != 0 ? read_errno : EIO);
    return false;
  }
  const char* magic = reinterpret_cast<const char*>(bytes);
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
  if (got < 9) {
    error = std::string("truncated ") + record_kind_name(head.kind) + " file: no version byte";
    return false;
  }
  head.version = bytes[8];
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
  for (WaveEntry& w : song->waves) wave_set_data(w, nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
  if (song_load_path(path.c_str(), *song, song->waves.data(), report) == 0) {
    delete song;
    // The head was fine, so the reader refused the body (for one, counts
    // that would need more memory than a song may hold).
    error = "cannot load the song: the reader rejected its contents";
    return nullptr;
  }
  return song;
}

void report_load_warnings(const std::string& path, const LoadReport& report) {
  std::string shown;
  text_append_escaped(shown, path);
  for (const LoadWarning& w : report.warnings) report_error("warning: " + shown + ": " + load_warning_text(w));
}

void report_error(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "qev: %s\n", message.c_str());
}

void report_file_error(const std::string& path, const std::string& reason) {
  std::string shown;
  text_append_escaped(shown, path);
  report_error(shown + ": " + reason);
}

}  // namespace qev
