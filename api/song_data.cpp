// A song's order and patterns for pattern views and editors. Command names
// come from the song text's own table, so a view and the text never name a
// command differently.
#include <algorithm>
#include <cstring>
#include <string>

#include "api/errors.h"
#include "api/handles.h"
#include "format/song_text_names.h"

namespace {

bool valid_song(const qev_song* s) { return s != nullptr && s->data != nullptr; }

size_t pattern_count(const qev::Song& s) { return std::min<size_t>(s.pattern_count, s.patterns.size()); }

// The command's name entry, or none: its code and the bits its parameter takes.
const qev::TextCommandName* command_entry(uint16_t command) {
  for (int i = 0; i < qev::TEXT_COMMAND_COUNT; ++i) {
    const qev::TextCommandName& c = qev::TEXT_COMMANDS[i];
    if ((command & static_cast<uint16_t>(~c.param_mask)) == c.code) return &c;
  }
  return nullptr;
}

}  // namespace

extern "C" {

QEV_API qev_status qev_song_sequence_length(const qev_song* song, int32_t channel, int32_t* entries) {
  if (!valid_song(song) || entries == nullptr) return QEV_INVALID();
  const qev::Song& s = song->data->song;
  if (channel < 0 || channel >= std::min<int32_t>(s.channel_count, QEV_MAX_CHANNELS)) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "channel %d is outside 0..%d", channel, s.channel_count - 1);
  }
  *entries = static_cast<int32_t>(std::min<size_t>(s.sequence_length[static_cast<size_t>(channel)],
                                                   s.sequences[static_cast<size_t>(channel)].size()));
  return QEV_OK;
}

QEV_API qev_status qev_song_sequence_entry(const qev_song* song, int32_t channel, int32_t index, int32_t* position,
                                           int32_t* pattern, int32_t* transpose) {
  int32_t count = 0;
  const qev_status st = qev_song_sequence_length(song, channel, &count);
  if (st != QEV_OK) return st;
  if (index < 0 || index >= count) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "index %d is outside 0..%d", index, count - 1);
  }
  const qev::SequenceEntry& e = song->data->song.sequences[static_cast<size_t>(channel)][static_cast<size_t>(index)];
  if (position != nullptr) *position = e.position;
  if (pattern != nullptr) *pattern = e.pattern;
  if (transpose != nullptr) *transpose = e.note_offset;
  return QEV_OK;
}

QEV_API qev_status qev_song_pattern_count(const qev_song* song, int32_t* count) {
  if (!valid_song(song) || count == nullptr) return QEV_INVALID();
  *count = static_cast<int32_t>(pattern_count(song->data->song));
  return QEV_OK;
}

QEV_API qev_status qev_song_pattern_rows(const qev_song* song, int32_t pattern, int32_t* rows) {
  if (!valid_song(song) || rows == nullptr) return QEV_INVALID();
  const qev::Song& s = song->data->song;
  const auto count = static_cast<int32_t>(pattern_count(s));
  if (pattern < 0 || pattern >= count) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "pattern %d is outside 0..%d", pattern, count - 1);
  }
  const qev::Pattern& p = s.patterns[static_cast<size_t>(pattern)];
  *rows = static_cast<int32_t>(std::min<size_t>(p.step_count, p.steps.size()));
  return QEV_OK;
}

QEV_API qev_status qev_song_pattern_cell(const qev_song* song, int32_t pattern, int32_t row, qev_cell* cell) {
  int32_t rows = 0;
  const qev_status st = qev_song_pattern_rows(song, pattern, &rows);
  if (st != QEV_OK) return st;
  if (cell == nullptr) return QEV_INVALID();
  if (row < 0 || row >= rows) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "row %d is outside 0..%d", row, rows - 1);
  const qev::PatternStep& step = song->data->song.patterns[static_cast<size_t>(pattern)].steps[static_cast<size_t>(row)];
  cell->note = step.note;
  cell->instrument = step.instrument;
  cell->volume = step.volume;
  cell->control = step.ctrl;
  cell->command = step.command;
  const qev::TextCommandName* entry = command_entry(step.command);
  cell->parameter = entry != nullptr ? (step.command & entry->param_mask) : (step.command & 0xFF);
  return QEV_OK;
}

QEV_API qev_status qev_command_text(uint32_t command, char* text, size_t size) {
  if (text == nullptr || size == 0 || command > 0xFFFF) return QEV_INVALID();
  try {
    const std::string words = qev::text_command_words(static_cast<uint16_t>(command));
    const size_t n = std::min(words.size(), size - 1);
    std::memcpy(text, words.data(), n);
    text[n] = 0;
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  return QEV_OK;
}

QEV_API qev_status qev_note_text(uint32_t note, char* text, size_t size) {
  if (text == nullptr || size == 0 || note > 255) return QEV_INVALID();
  try {
    const std::string words = note == qev::NOTE_NONE      ? std::string("---")
                              : note == qev::NOTE_RELEASE ? std::string("off")
                                                          : qev::text_note_name(note);
    const size_t n = std::min(words.size(), size - 1);
    std::memcpy(text, words.data(), n);
    text[n] = 0;
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  return QEV_OK;
}

}  // extern "C"
