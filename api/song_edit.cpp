// Editing a song through the C interface: a new empty song and the cells of
// its patterns, for editors built on the library (the web page's among them).
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "api/errors.h"
#include "api/handles.h"
#include "format/song.h"
#include "format/song_text.h"
#include "format/song_text_names.h"

namespace {

// Caps the rows both of a new song's patterns and of patterns added later.
constexpr int32_t kMaxNewRows = 1024;

// The song data of a handle, for changing: the handle's own when nothing
// else holds it, otherwise a copy that replaces it, so that a player goes on
// with the song it was given.
qev_song_data& writable(qev_song* song) {
  // When a player or another holder shares the data, the handle switches to its own copy; after
  // that it holds the only reference. The const_cast then writes only to data that no one else
  // sees.
  if (song->data.use_count() != 1) song->data = std::make_shared<qev_song_data>(*song->data);
  return const_cast<qev_song_data&>(*song->data);
}

}  // namespace

namespace qev {

// Each value is checked against the width it is stored in before api_store_cell narrows it. The
// first field out of range is reported; for example, volume 300 gives "volume 300 is outside
// 0..255".
qev_status api_check_cell(const qev_cell& cell) {
  const struct {
    const char* name;
    int32_t value, max;
  } fields[] = {{"note", cell.note, 255},
                {"instrument", cell.instrument, 255},
                {"volume", cell.volume, 255},
                {"control", cell.control, 255},
                {"command", cell.command, 0xFFFF}};
  for (const auto& f : fields) {
    if (f.value < 0 || f.value > f.max) {
      return api_error(QEV_ERROR_INVALID_ARGUMENT, "%s %d is outside 0..%d", f.name, f.value, f.max);
    }
  }
  return QEV_OK;
}

// The casts narrow without checking, so call api_check_cell first, as qev_song_set_cell does.
void api_store_cell(const qev_cell& cell, PatternStep& step) {
  step.note = static_cast<uint8_t>(cell.note);
  step.instrument = static_cast<uint8_t>(cell.instrument);
  step.volume = static_cast<uint8_t>(cell.volume);
  step.ctrl = static_cast<uint8_t>(cell.control);
  step.command = static_cast<uint16_t>(cell.command);
}

}  // namespace qev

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
    // Each channel gets a sequence starting at position 0 with the pattern of its own number. For
    // example, channels 2 and rows 64 give sequences 0 and 1 playing patterns 0 and 1, each of 64
    // rows.
    for (int32_t c = 0; c < channels; ++c) {
      text += "sequence " + std::to_string(c) + "\n0 pattern " + std::to_string(c) + "\nend\n";
    }
    for (int32_t c = 0; c < channels; ++c) {
      text += "pattern " + std::to_string(c) + " rows " + std::to_string(rows) + "\nend\n";
    }
    qev::Song model;
    std::vector<std::string> errors;
    // A read failure is reported as out of memory, and the reader's error list is discarded.
    if (!qev::song_text_read(text.data(), text.size(), qev::SongTextSource{}, model, errors)) {
      return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "the new song could not be made");
    }
    // The model goes through the byte writer and is then loaded strictly, so the new handle comes
    // from the same loader as a song file. An empty result counts as failure.
    const std::vector<uint8_t> bytes = qev::song_write(model);
    if (bytes.empty()) return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "the new song could not be made");
    return qev_song_load_memory(bytes.data(), bytes.size(), QEV_LOAD_STRICT, song);
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
}

QEV_API qev_status qev_song_set_cell(qev_song* song, int32_t pattern, int32_t row, const qev_cell* cell) {
  // Everything is validated (handle, pattern, row and cell values) before writable can copy the
  // data, so a refused call leaves the song shared as it was.
  if (song == nullptr || song->data == nullptr || cell == nullptr) return QEV_INVALID();
  int32_t rows = 0;
  const qev_status st = qev_song_pattern_rows(song, pattern, &rows);
  if (st != QEV_OK) return st;
  if (row < 0 || row >= rows)
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "row %d is outside 0..%d", row, rows - 1);
  if (const qev_status bad = qev::api_check_cell(*cell); bad != QEV_OK) return bad;
  try {
    // The indices were checked against the old data; the copy holds the same patterns, so they
    // stay in range.
    qev::api_store_cell(*cell,
                        writable(song).song.patterns[static_cast<size_t>(pattern)].steps[static_cast<size_t>(row)]);
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  return QEV_OK;
}

QEV_API qev_status qev_song_set_instrument_field(qev_song* song, int32_t instrument, int32_t field, int32_t value) {
  if (song == nullptr || song->data == nullptr) return QEV_INVALID();
  int32_t count = 0;
  // The instrument bound comes from qev_song_instrument_count, the same count readers see.
  qev_status st = qev_song_instrument_count(song, &count);
  if (st != QEV_OK) return st;
  if (instrument < 0 || instrument >= count) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "instrument %d is outside 0..%d", instrument, count - 1);
  }
  if (field < 0 || field >= qev::TEXT_INSTRUMENT_FIELD_COUNT) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "field %d is outside 0..%d", field,
                          qev::TEXT_INSTRUMENT_FIELD_COUNT - 1);
  }
  const auto& f = qev::TEXT_INSTRUMENT_FIELDS[field];
  // Flag fields take any bits their member holds; the others their range.
  if (f.kind != qev::TextFieldKind::Flags && (value < f.low || value > f.high)) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "%s %d is outside %d..%d", f.name, value, f.low, f.high);
  }
  // Checked on a copy first, so that a refused value leaves the song as it was
  // (and shared with its player).
  qev::Instrument probe = song->data->song.instruments[static_cast<size_t>(instrument)];
  // set reports false when the value does not fit its member.
  if (!f.set(probe, value)) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "%s %d does not fit", f.name, value);
  try {
    // set's result is not checked here, since the same value was already accepted on an equal
    // copy.
    f.set(writable(song).song.instruments[static_cast<size_t>(instrument)], value);
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  return QEV_OK;
}

QEV_API qev_status qev_song_add_pattern(qev_song* song, int32_t rows, int32_t* pattern) {
  if (song == nullptr || song->data == nullptr || pattern == nullptr) return QEV_INVALID();
  *pattern = -1;
  if (rows < 1 || rows > kMaxNewRows) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "rows %d is outside 1..%d", rows, kMaxNewRows);
  }
  const qev::Song& now = song->data->song;
  const size_t count = std::min<size_t>(now.pattern_count, now.patterns.size());
  // pattern_count is stored as uint16_t, so the song cannot grow past 0xFFFF patterns.
  if (count >= 0xFFFF) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "the song holds %zu patterns already", count);
  try {
    qev::Song& s = writable(song).song;
    // Any stored patterns beyond the declared count are dropped, so the new pattern takes index
    // count and pattern_count matches the vector. For example, pattern_count 3 with 5 stored
    // shrinks to 3; the new pattern is 3 and pattern_count becomes 4.
    s.patterns.resize(count);
    qev::Pattern p;
    // An empty row holds no note, keeps the instrument and sets no volume,
    // as the song text's empty pattern rows do.
    qev::PatternStep empty;
    empty.note = 0xFF;
    empty.instrument = qev::INSTRUMENT_KEEP;
    empty.volume = qev::VOLUME_NONE;
    p.steps.assign(static_cast<size_t>(rows), empty);
    p.step_count = static_cast<uint16_t>(rows);
    s.patterns.push_back(std::move(p));
    s.pattern_count = static_cast<uint16_t>(s.patterns.size());
    *pattern = static_cast<int32_t>(count);
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  return QEV_OK;
}

QEV_API qev_status qev_song_set_sequence(qev_song* song, int32_t channel, int32_t entries,
                                         const qev_sequence_entry* list) {
  // entries 0 clears the channel's sequence, and list may then be null.
  if (song == nullptr || song->data == nullptr || (entries > 0 && list == nullptr)) return QEV_INVALID();
  const qev::Song& now = song->data->song;
  if (channel < 0 || channel >= now.channel_count || channel >= QEV_MAX_CHANNELS) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "channel %d is outside 0..%d", channel, now.channel_count - 1);
  }
  if (entries < 0 || entries > 0xFFFF) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "%d entries is outside 0..65535", entries);
  }
  const auto patterns = static_cast<int32_t>(std::min<size_t>(now.pattern_count, now.patterns.size()));
  // All entries are checked before anything changes. Positions must rise strictly within 0..65535,
  // patterns must exist, and transpose must fit int8_t. For example, positions 0, 16, 16 refuse
  // entry 2.
  for (int32_t i = 0; i < entries; ++i) {
    const qev_sequence_entry& e = list[i];
    if (e.position < 0 || e.position > 0xFFFF || (i > 0 && e.position <= list[i - 1].position)) {
      return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "entry %d: position %d is not after the one before", i,
                            e.position);
    }
    if (e.pattern < 0 || e.pattern >= patterns) {
      return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "entry %d: pattern %d is outside 0..%d", i, e.pattern,
                            patterns - 1);
    }
    if (e.transpose < -128 || e.transpose > 127) {
      return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "entry %d: transpose %d is outside -128..127", i, e.transpose);
    }
  }
  try {
    std::vector<qev::SequenceEntry> seq;
    seq.reserve(static_cast<size_t>(entries));
    for (int32_t i = 0; i < entries; ++i) {
      // The fields go in as position, pattern, note_offset; qev_song_sequence_entry reads the last
      // one back as transpose.
      seq.push_back(qev::SequenceEntry{static_cast<uint16_t>(list[i].position), static_cast<uint16_t>(list[i].pattern),
                                       static_cast<int8_t>(list[i].transpose)});
    }
    qev::Song& s = writable(song).song;
    s.sequences[static_cast<size_t>(channel)] = std::move(seq);
    // The length is stored with the vector, so readers taking the smaller of the two get exactly
    // entries.
    s.sequence_length[static_cast<size_t>(channel)] = static_cast<uint16_t>(entries);
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  return QEV_OK;
}

}  // extern "C"
