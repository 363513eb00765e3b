// Editing a song through the C interface: a new empty song and the cells of
// its patterns, for editors built on the library (the web page's among them).
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/errors.h"
#include "api/handles.h"
#include "format/song.h"
#include "format/song_text.h"

namespace {

constexpr int32_t kMaxNewRows = 1024;

// The song data of a handle, for changing: the handle's own when nothing
// else holds it, otherwise a copy that replaces it, so that a player goes on
// with the song it was given.
qev_song_data& writable(qev_song* song) {
  if (song->data.use_count() != 1) song->data = std::make_shared<qev_song_data>(*song->data);
  return const_cast<qev_song_data&>(*song->data);
}

}  // namespace

extern "C" {

QEV_API qev_status qev_song_create(int32_t channels, int32_t rows, qev_song** song) {
  if (song == nullptr) return QEV_INVALID();
  *song = nullptr;
  if (channels < 1 || channels > QEV_MAX_CHANNELS) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "channels %d is outside 1..%d", channels, QEV_MAX_CHANNELS);
  }
  if (rows < 1 || rows > kMaxNewRows) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "rows %d is outside 1..%d", rows, kMaxNewRows);
  }
  try {
    // The song is read from its text, so that a new song is exactly what the
    // song compiler makes of the same lines.
    std::string text = "qev-song-text 1\nchannels " + std::to_string(channels) + "\nlength " + std::to_string(rows) +
                       "\ninstrument 0 \"\"\nend\n";
    for (int32_t c = 0; c < channels; ++c) {
      text += "sequence " + std::to_string(c) + "\n0 pattern " + std::to_string(c) + "\nend\n";
    }
    for (int32_t c = 0; c < channels; ++c) {
      text += "pattern " + std::to_string(c) + " rows " + std::to_string(rows) + "\nend\n";
    }
    qev::Song model;
    std::vector<std::string> errors;
    if (!qev::song_text_read(text.data(), text.size(), qev::SongTextSource{}, model, errors)) {
      return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "the new song could not be made");
    }
    const std::vector<uint8_t> bytes = qev::song_write(model);
    if (bytes.empty()) return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "the new song could not be made");
    return qev_song_load_memory(bytes.data(), bytes.size(), QEV_LOAD_STRICT, song);
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
}

QEV_API qev_status qev_song_set_cell(qev_song* song, int32_t pattern, int32_t row, const qev_cell* cell) {
  if (song == nullptr || song->data == nullptr || cell == nullptr) return QEV_INVALID();
  int32_t rows = 0;
  const qev_status st = qev_song_pattern_rows(song, pattern, &rows);
  if (st != QEV_OK) return st;
  if (row < 0 || row >= rows)
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "row %d is outside 0..%d", row, rows - 1);
  const struct {
    const char* name;
    int32_t value, max;
  } fields[] = {{"note", cell->note, 255},
                {"instrument", cell->instrument, 255},
                {"volume", cell->volume, 255},
                {"control", cell->control, 255},
                {"command", cell->command, 0xFFFF}};
  for (const auto& f : fields) {
    if (f.value < 0 || f.value > f.max) {
      return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "%s %d is outside 0..%d", f.name, f.value, f.max);
    }
  }
  try {
    qev::PatternStep& step = writable(song).song.patterns[static_cast<size_t>(pattern)].steps[static_cast<size_t>(row)];
    step.note = static_cast<uint8_t>(cell->note);
    step.instrument = static_cast<uint8_t>(cell->instrument);
    step.volume = static_cast<uint8_t>(cell->volume);
    step.ctrl = static_cast<uint8_t>(cell->control);
    step.command = static_cast<uint16_t>(cell->command);
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  return QEV_OK;
}

}  // extern "C"
