// Songs as text through the C interface: the song text's own reader and
// writer, with its errors handed over as the thread's error message.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/errors.h"
#include "api/handles.h"
#include "format/song_text.h"

extern "C" {

// A null text is allowed only with size 0 and reads as empty. QEV_TEXT_STRICT turns warnings into
// errors, and warnings are kept in the new data. *song is set only on success.
QEV_API qev_status qev_song_from_text(const char* text, size_t size, uint32_t flags, qev_song** song) {
  if (song == nullptr) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "qev_song_from_text: song is NULL");
  *song = nullptr;
  if (text == nullptr && size != 0)
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "qev_song_from_text: text is NULL");
  if ((flags & ~QEV_TEXT_STRICT) != 0) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "flags 0x%x: give 0 or QEV_TEXT_STRICT", flags);
  }
  try {
    auto data = std::make_shared<qev_song_data>();
    std::vector<std::string> errors;
    qev::SongTextSource source;
    source.file_name = "text";
    source.warnings = &data->warnings;
    source.warnings_as_errors = (flags & QEV_TEXT_STRICT) != 0;
    if (!qev::song_text_read(text != nullptr ? text : "", size, source, data->song, errors)) {
      if (errors.empty()) return qev::api_error(QEV_ERROR_TEXT, "the text is not a song");
      if (errors.size() == 1) return qev::api_error(QEV_ERROR_TEXT, "%s", errors.front().c_str());
      // Reports the first error and a count of the rest. For example, three errors give the first
      // followed by "(and 2 more errors)".
      return qev::api_error(QEV_ERROR_TEXT, "%s (and %zu more errors)", errors.front().c_str(), errors.size() - 1);
    }
    *song = qev::api_song_handle(std::move(data));
    return QEV_OK;
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
}

QEV_API qev_status qev_song_to_text(const qev_song* song, char** text, size_t* size) {
  // Both outputs are cleared before the checks, so any failure leaves null and 0.
  if (text != nullptr) *text = nullptr;
  if (size != nullptr) *size = 0;
  if (song == nullptr || song->data == nullptr || text == nullptr || size == nullptr) return QEV_INVALID();
  try {
    // The writer takes one record with its waves: put them back in a copy.
    qev::Song whole = song->data->song;
    whole.waves = song->data->waves;
    const std::string words = qev::song_text_write(whole);
    // The buffer comes from std::malloc and is handed to the caller. It holds a terminator, but
    // *size excludes it.
    auto* memory = static_cast<char*>(std::malloc(words.size() + 1));
    if (memory == nullptr) return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
    std::memcpy(memory, words.c_str(), words.size() + 1);
    *text = memory;
    *size = words.size();
    return QEV_OK;
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
}

}  // extern "C"
