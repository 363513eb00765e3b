// A song's order, patterns, instruments, effect buses and waves for pattern
// views and editors. Field names, flag words and command names come from the
// song text's own tables, so a view and the text never name a thing
// differently.
#include <algorithm>
#include <cstring>
#include <string>

#include "api/errors.h"
#include "api/handles.h"
#include "format/song_text_names.h"

namespace {

// A handle counts as a song only when both the handle and its shared data exist. Every reader
// below checks this before it touches song->data.
bool valid_song(const qev_song* s) { return s != nullptr && s->data != nullptr; }

// Takes the smaller of the declared count and the stored vector, so indexing never goes past the
// patterns actually held. For example, pattern_count 5 with 3 stored patterns gives 3.
size_t pattern_count(const qev::Song& s) { return std::min<size_t>(s.pattern_count, s.patterns.size()); }

// The command's name entry, or none: its code and the bits its parameter takes.
const qev::TextCommandName* command_entry(uint16_t command) {
  // The first table entry that matches wins, so the order of TEXT_COMMANDS decides between entries
  // whose masked codes overlap.
  for (int i = 0; i < qev::TEXT_COMMAND_COUNT; ++i) {
    const qev::TextCommandName& c = qev::TEXT_COMMANDS[i];
    // The cast is needed because ~ promotes to int; casting back to uint16_t keeps only the low 16
    // bits of the complement. For example, with param_mask 0x00FF and code 0x0300, command 0x0342
    // becomes 0x0342 & 0xFF00 = 0x0300 and matches.
    if ((command & static_cast<uint16_t>(~c.param_mask)) == c.code) return &c;
  }
  // No entry matched; qev_song_pattern_cell then falls back to the low byte for the parameter.
  return nullptr;
}

// Copies words into text (size bytes, cut and terminated).
qev_status put_text(const std::string& words, char* text, size_t size) {
  // A null buffer or zero size writes nothing and still succeeds. This lets callers such as
  // qev_song_instrument_field pass no buffer when they only want the number.
  if (text == nullptr || size == 0) return QEV_OK;
  // The minus one keeps room for the terminator. For example, "vibrato" into size 4 copies "vib"
  // and writes the 0 at text[3].
  const size_t n = std::min(words.size(), size - 1);
  std::memcpy(text, words.data(), n);
  text[n] = 0;
  return QEV_OK;
}

// Runs body and turns any exception it throws into an out-of-memory status, not only a failed
// allocation while building the words, so nothing crosses the C interface.
template <typename F>
qev_status guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
}

// Maps a public QEV_FLAGS_ constant to the song text's flag-name table; an unknown constant gives
// nullptr.
const qev::TextFlagSet* flag_set(int32_t set) {
  switch (set) {
    case QEV_FLAGS_SONG: return &qev::TEXT_SONG_FLAGS;
    case QEV_FLAGS_INSTRUMENT: return &qev::TEXT_INST_FLAGS;
    case QEV_FLAGS_SYNTH: return &qev::TEXT_SYNTH_FLAGS;
    case QEV_FLAGS_FM: return &qev::TEXT_FM_FLAGS;
    case QEV_FLAGS_BUS: return &qev::TEXT_BUS_FLAGS;
    case QEV_FLAGS_WAVE: return &qev::TEXT_WAVE_FLAGS;
    default: return nullptr;
  }
}

// Reverse lookup by pointer identity, trying each constant from QEV_FLAGS_SONG to QEV_FLAGS_WAVE.
// A table that flag_set cannot reach gives -1.
int32_t flag_set_of(const qev::TextFlagSet* set) {
  for (int32_t k = QEV_FLAGS_SONG; k <= QEV_FLAGS_WAVE; ++k) {
    if (flag_set(k) == set) return k;
  }
  return -1;
}

// The bound is the smaller of instrument_count and the vector size. *inst is written only on
// success. With no instruments the message reads "outside 0..-1".
qev_status instrument_at(const qev_song* song, int32_t index, const qev::Instrument** inst) {
  if (!valid_song(song)) return QEV_INVALID();
  const qev::Song& s = song->data->song;
  const auto count = static_cast<int32_t>(std::min<size_t>(s.instrument_count, s.instruments.size()));
  if (index < 0 || index >= count) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "instrument %d is outside 0..%d", index, count - 1);
  }
  *inst = &s.instruments[static_cast<size_t>(index)];
  return QEV_OK;
}

// Buses are checked against the fixed MAX_FX_BUSES, not a per-song count, and fx_settings is
// indexed directly.
qev_status bus_at(const qev_song* song, int32_t bus, const qev::FxSettings** fx) {
  if (!valid_song(song)) return QEV_INVALID();
  if (bus < 0 || bus >= qev::MAX_FX_BUSES) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "bus %d is outside 0..%d", bus, qev::MAX_FX_BUSES - 1);
  }
  *fx = &song->data->song.fx_settings[static_cast<size_t>(bus)];
  return QEV_OK;
}

// Waves live in the handle's data beside the Song, not inside it; qev_song_to_text puts them back
// for the writer.
qev_status wave_at(const qev_song* song, int32_t wave, const qev::WaveEntry** entry) {
  if (!valid_song(song)) return QEV_INVALID();
  if (wave < 0 || wave >= qev::MAX_WAVES) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "wave %d is outside 0..%d", wave, qev::MAX_WAVES - 1);
  }
  *entry = &song->data->waves[static_cast<size_t>(wave)];
  return QEV_OK;
}

}  // namespace

extern "C" {

// Only instrument and bus records have field tables. qev_field_info relies on this call to reject
// any other record.
QEV_API qev_status qev_field_count(int32_t record, int32_t* count) {
  if (count == nullptr) return QEV_INVALID();
  if (record == QEV_RECORD_INSTRUMENT) {
    *count = qev::TEXT_INSTRUMENT_FIELD_COUNT;
  } else if (record == QEV_RECORD_BUS) {
    *count = qev::TEXT_BUS_FIELD_COUNT;
  } else {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "record %d is not QEV_RECORD_INSTRUMENT or _BUS", record);
  }
  return QEV_OK;
}

QEV_API qev_status qev_field_info(int32_t record, int32_t field, const char** name, int32_t* kind, int32_t* low,
                                  int32_t* high, int32_t* flag_set_index) {
  // Reusing qev_field_count both checks the record and gives the field bound.
  int32_t count = 0;
  const qev_status st = qev_field_count(record, &count);
  if (st != QEV_OK) return st;
  if (field < 0 || field >= count)
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "field %d is outside 0..%d", field, count - 1);
  const char* n = nullptr;
  qev::TextFieldKind k{};
  int32_t lo = 0, hi = 0;
  const qev::TextFlagSet* flags = nullptr;
  // The record was already checked, so the else branch is always the bus table; both tables have
  // the same member names.
  if (record == QEV_RECORD_INSTRUMENT) {
    const auto& f = qev::TEXT_INSTRUMENT_FIELDS[field];
    n = f.name, k = f.kind, lo = f.low, hi = f.high, flags = f.flags;
  } else {
    const auto& f = qev::TEXT_BUS_FIELDS[field];
    n = f.name, k = f.kind, lo = f.low, hi = f.high, flags = f.flags;
  }
  if (name != nullptr) *name = n;
  if (kind != nullptr) *kind = static_cast<int32_t>(k);
  if (low != nullptr) *low = lo;
  if (high != nullptr) *high = hi;
  // Reports the flag table as its public constant, or -1 when the field has no flags or the table
  // has no constant.
  if (flag_set_index != nullptr) *flag_set_index = flags != nullptr ? flag_set_of(flags) : -1;
  return QEV_OK;
}

QEV_API qev_status qev_flags_text(int32_t set, uint32_t value, char* text, size_t size) {
  const qev::TextFlagSet* names = flag_set(set);
  // Unlike the field readers, this call treats a null text or zero size as an error rather than as
  // "no text wanted".
  if (names == nullptr || text == nullptr || size == 0) return QEV_INVALID();
  return guarded([&] { return put_text(qev::text_flag_words(*names, value), text, size); });
}

QEV_API qev_status qev_song_instrument_field(const qev_song* song, int32_t instrument, int32_t field, int32_t* value,
                                             char* text, size_t size) {
  const qev::Instrument* inst = nullptr;
  qev_status st = instrument_at(song, instrument, &inst);
  if (st != QEV_OK) return st;
  if (field < 0 || field >= qev::TEXT_INSTRUMENT_FIELD_COUNT) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "field %d is outside 0..%d", field,
                          qev::TEXT_INSTRUMENT_FIELD_COUNT - 1);
  }
  const auto& f = qev::TEXT_INSTRUMENT_FIELDS[field];
  // *value is written before formatting, so it is already set even if the text part then fails
  // with out of memory.
  const int32_t v = f.get(*inst);
  if (value != nullptr) *value = v;
  // text may be null here: put_text then writes nothing, so a caller can read only the number.
  return guarded([&] { return put_text(qev::text_field_words(f.kind, f.flags, v), text, size); });
}

QEV_API qev_status qev_song_instrument_program(const qev_song* song, int32_t instrument, int32_t step, int32_t* word,
                                               char* text, size_t size) {
  const qev::Instrument* inst = nullptr;
  qev_status st = instrument_at(song, instrument, &inst);
  if (st != QEV_OK) return st;
  // A program has PROGRAM_STEPS fixed steps; each is a 16-bit word returned both raw and as the
  // song text's words.
  if (step < 0 || step >= qev::PROGRAM_STEPS) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "step %d is outside 0..%d", step, qev::PROGRAM_STEPS - 1);
  }
  const uint16_t w = inst->program[static_cast<size_t>(step)];
  if (word != nullptr) *word = w;
  return guarded([&] { return put_text(qev::text_program_step_words(w), text, size); });
}

QEV_API qev_status qev_song_bus_field(const qev_song* song, int32_t bus, int32_t field, int32_t* value, char* text,
                                      size_t size) {
  const qev::FxSettings* fx = nullptr;
  qev_status st = bus_at(song, bus, &fx);
  if (st != QEV_OK) return st;
  if (field < 0 || field >= qev::TEXT_BUS_FIELD_COUNT) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "field %d is outside 0..%d", field,
                          qev::TEXT_BUS_FIELD_COUNT - 1);
  }
  // The same get-and-format path as instrument fields, but over the bus field table and the bus's
  // FxSettings.
  const auto& f = qev::TEXT_BUS_FIELDS[field];
  const int32_t v = f.get(*fx);
  if (value != nullptr) *value = v;
  return guarded([&] { return put_text(qev::text_field_words(f.kind, f.flags, v), text, size); });
}

QEV_API qev_status qev_song_bus_name(const qev_song* song, int32_t bus, const char** name) {
  const qev::FxSettings* fx = nullptr;
  qev_status st = bus_at(song, bus, &fx);
  if (st != QEV_OK) return st;
  // The null check comes after the bus lookup, so a bad bus reports its range first.
  if (name == nullptr) return QEV_INVALID();
  *name = fx->name.data();
  return QEV_OK;
}

QEV_API qev_status qev_song_bus_tap(const qev_song* song, int32_t bus, int32_t tap, int32_t* delay_ms, int32_t* gain,
                                    int32_t* pan, int32_t* flags) {
  const qev::FxSettings* fx = nullptr;
  qev_status st = bus_at(song, bus, &fx);
  if (st != QEV_OK) return st;
  // Each output is optional; only the non-null ones are written.
  if (tap < 0 || tap >= qev::FX_TAPS) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "tap %d is outside 0..%d", tap, qev::FX_TAPS - 1);
  }
  const qev::FxTap& t = fx->taps[static_cast<size_t>(tap)];
  if (delay_ms != nullptr) *delay_ms = t.delay_ms;
  if (gain != nullptr) *gain = t.gain;
  if (pan != nullptr) *pan = t.pan;
  if (flags != nullptr) *flags = t.tap_flags;
  return QEV_OK;
}

QEV_API qev_status qev_song_wave(const qev_song* song, int32_t wave, qev_wave_info* info) {
  const qev::WaveEntry* w = nullptr;
  qev_status st = wave_at(song, wave, &w);
  if (st != QEV_OK) return st;
  // info->size is set by the caller and must be at least 8.
  if (info == nullptr || info->size < 8) return QEV_INVALID();
  qev_wave_info out{};
  // Only min(info->size, sizeof out) bytes are copied back, so a smaller caller struct receives
  // just its leading fields. out.size tells the caller how many bytes were filled. For example,
  // info->size 16 gets out.size 16 and the first 16 bytes.
  out.size = static_cast<uint32_t>(std::min<size_t>(info->size, sizeof out));
  out.flags = w->flags;
  out.sample_rate = w->sample_rate;
  // The samples there are: an entry whose packed samples did not decode
  // plays as silence.
  out.length = static_cast<uint32_t>(w->data.size());
  const uint32_t n = out.length;
  // The clamps keep loop_begin <= loop_end <= length. For example, with length 100, loop_end 120
  // and loop_begin 150, the result is loop_end 100 and loop_begin 100.
  out.loop_end = std::min(w->loop_end, n);
  out.loop_begin = std::min(w->loop_begin, out.loop_end);
  out.base_note = w->base_note;
  const qev::Song& s = song->data->song;
  // A negative wave_name_count counts as zero. The name must be below both the count and the
  // stored names; otherwise it is the empty string.
  const auto names = static_cast<size_t>(std::max(0, s.wave_name_count));
  out.name = static_cast<size_t>(wave) < std::min(names, s.wave_names.size())
                 ? s.wave_names[static_cast<size_t>(wave)].data()
                 : "";
  // Copies only out.size bytes, so bytes past the caller's struct are never touched.
  std::memcpy(info, &out, out.size);
  return QEV_OK;
}

QEV_API qev_status qev_song_wave_samples(const qev_song* song, int32_t wave, uint32_t first, int16_t* samples,
                                         uint32_t max, uint32_t* count) {
  // count is zeroed first, so every failure leaves 0 there.
  if (count != nullptr) *count = 0;
  const qev::WaveEntry* w = nullptr;
  qev_status st = wave_at(song, wave, &w);
  if (st != QEV_OK) return st;
  if (count == nullptr || (samples == nullptr && max != 0)) return QEV_INVALID();
  const auto n = static_cast<uint32_t>(w->data.size());
  // first equal to the length is allowed and yields no samples; only a first past the end is
  // refused.
  if (first > n)
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "first %u is beyond the wave's %u samples", first, n);
  // Copies at most what remains after first. For example, with 1000 samples, first 900 and max
  // 256, k is 100.
  const uint32_t k = std::min(max, n - first);
  if (k != 0) std::memcpy(samples, w->data.data() + first, static_cast<size_t>(k) * sizeof(int16_t));
  *count = k;
  return QEV_OK;
}

QEV_API qev_status qev_song_sequence_length(const qev_song* song, int32_t channel, int32_t* entries) {
  if (!valid_song(song) || entries == nullptr) return QEV_INVALID();
  const qev::Song& s = song->data->song;
  // The channel bound is the smaller of the song's channel_count and QEV_MAX_CHANNELS.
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
  // Reusing the length call validates the song and channel and gives the index bound in one step.
  const qev_status st = qev_song_sequence_length(song, channel, &count);
  if (st != QEV_OK) return st;
  if (index < 0 || index >= count) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "index %d is outside 0..%d", index, count - 1);
  }
  const qev::SequenceEntry& e = song->data->song.sequences[static_cast<size_t>(channel)][static_cast<size_t>(index)];
  if (position != nullptr) *position = e.position;
  if (pattern != nullptr) *pattern = e.pattern;
  // The public transpose is the entry's note_offset.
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
  // command keeps the whole 16-bit word, parameter bits included; parameter below is those bits
  // alone.
  cell->command = step.command;
  const qev::TextCommandName* entry = command_entry(step.command);
  // With a table entry the parameter is the bits its mask allows; otherwise it is the low byte.
  // For example, 0x0342 under mask 0x00FF gives 0x42, and an unmatched 0xABCD gives 0xCD.
  cell->parameter = entry != nullptr ? (step.command & entry->param_mask) : (step.command & 0xFF);
  return QEV_OK;
}

QEV_API qev_status qev_command_text(uint32_t command, char* text, size_t size) {
  // Commands are 16-bit words, so anything above 0xFFFF is refused before the narrowing cast.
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
  // Notes are bytes. The two special values get fixed words; every other value goes to
  // text_note_name.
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
