// The public C interface over the player: status codes instead of nulls,
// songs that several players can play at once, and renders that end where
// the song is over.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>

#include "api/errors.h"
#include "api/handles.h"
#include "format/load_report.h"
#include "format/song.h"
#include "format/stream.h"
#include "format/song_text_names.h"
#include "format/wave.h"
#include "player/player.h"
#include "synth/pan.h"

using qev::Song;
using qev::WaveEntry;

namespace qev {
namespace {

// This is per thread and set only by api_system_error. A successful call does not clear it, so it
// keeps the last failure's value.
thread_local int32_t t_last_system_error = 0;

// There is no terminator here, so sizeof kMagic is 8.
constexpr char kMagic[8] = {'q', 'e', 'v', '!', 's', 'o', 'n', 'g'};

// The two-level macro lets the version macros expand before they are stringised. A major of 1
// becomes "1", not the macro's name.
#define QEV_STR2(x) #x
#define QEV_STR(x) QEV_STR2(x)
constexpr const char* kVersionString =
    QEV_STR(QEV_VERSION_MAJOR) "." QEV_STR(QEV_VERSION_MINOR) "." QEV_STR(QEV_VERSION_PATCH);

// Each slot is set to no data, so the reader starts from empty waves.
void empty_waves(std::array<WaveEntry, MAX_WAVES>& waves) {
  for (WaveEntry& w : waves) wave_set_data(w, nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
}

// Reads a song image; the header checks come first so that the status says
// why a file is not read.
qev_status load_image(const uint8_t* bytes, size_t size, uint32_t flags, qev_song** out) {
  // These are the header checks, which come before any allocation.
  if (size < sizeof kMagic || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
    // A file that holds the start of the magic and nothing more ended early.
    const bool prefix = size > 0 && size < sizeof kMagic && std::memcmp(bytes, kMagic, size) == 0;
    // For example, 5 bytes "qev!s" give TRUNCATED, but 5 bytes "hello" give NOT_A_SONG. With size
    // 0, prefix is false, so the result is NOT_A_SONG.
    if (prefix) return api_error(QEV_ERROR_TRUNCATED, "%zu bytes: the data ends inside the song's magic", size);
    return api_error(QEV_ERROR_NOT_A_SONG, "the data does not begin with \"qev!song\"");
  }
  // Exactly the 8 magic bytes with no version byte counts as truncated.
  if (size == sizeof kMagic) return api_error(QEV_ERROR_TRUNCATED, "the data ends before the song's version");
  if (bytes[sizeof kMagic] > SONG_VERSION) {
    return api_error(QEV_ERROR_UNSUPPORTED_VERSION, "song version %u is above %u, the latest this library reads",
                     bytes[sizeof kMagic], SONG_VERSION);
  }
  // Byte streams count in 32 bits; no file that large fits the model limit.
  if (size > UINT32_MAX) return api_error(QEV_ERROR_TOO_LARGE, "%zu bytes is more than a song can hold", size);

  // The data is held by a shared_ptr, so the song handle and every player that plays it share one
  // record and one set of waves.
  auto data = std::make_shared<qev_song_data>();
  empty_waves(data->song.waves);
  // The cast is exact because size was checked against UINT32_MAX above.
  ByteStream* stream = stream_open_memory(bytes, static_cast<uint32_t>(size));
  if (stream == nullptr) return api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  LoadReport report;
  int ok = 0;
  // If the reader throws, the stream is closed and the exception rethrown for guarded to turn into
  // a status.
  try {
    ok = song_read(stream, data->song, data->song.waves.data(), &report);
  } catch (...) {
    stream_close(stream);
    throw;
  }
  stream_close(stream);
  // With the header accepted, the reader refuses only what exceeds the
  // model's memory limit.
  if (ok == 0) return api_error(QEV_ERROR_TOO_LARGE, "the song's counts need more memory than a song may take");
  // A song cut short plays its missing parts as defaults: silence where
  // notes were. Only a host that asks for it gets that.
  if ((flags & QEV_LOAD_LENIENT) == 0) {
    // Only the first EndsEarly warning is reported, and only the part of its text before the first
    // ';'. A text "A; B" gives "the song A; …".
    for (const LoadWarning& w : report.warnings) {
      if (w.problem == LoadProblem::EndsEarly) {
        std::string where = load_warning_text(w);
        where = where.substr(0, where.find(';'));
        return api_error(QEV_ERROR_TRUNCATED,
                         "the song %s; QEV_LOAD_LENIENT loads it with what is missing at its defaults", where.c_str());
      }
    }
  }
  // In strict mode any warning fails the load, and the first warning's text is reported. Strict
  // and lenient never arrive together, because load_flags_valid refuses that.
  if ((flags & QEV_LOAD_STRICT) != 0 && !report.warnings.empty()) {
    return api_error(QEV_ERROR_DAMAGED, "the song %s", load_warning_text(report.warnings.front()).c_str());
  }
  // The warnings are kept as text for qev_song_warning_count and qev_song_warning.
  for (const LoadWarning& w : report.warnings) data->warnings.push_back(load_warning_text(w));
  *out = api_song_handle(std::move(data));
  return QEV_OK;
}

// Runs a body that may run out of memory; no exception leaves the library.
template <typename F>
qev_status guarded(F&& body) {
  // Every exception, whatever its type, ends as QEV_ERROR_OUT_OF_MEMORY, so none crosses the C
  // boundary.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  } catch (const std::length_error&) {
    return api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  } catch (...) {
    return api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
}

bool valid_player(const qev_player* p) { return p != nullptr && p->player != nullptr; }

// Only those two bits may be set, and not both at once. 0, LENIENT and STRICT pass; STRICT|LENIENT
// or any other bit is refused.
bool load_flags_valid(uint32_t flags) {
  constexpr uint32_t both = QEV_LOAD_STRICT | QEV_LOAD_LENIENT;
  return (flags & ~both) == 0 && flags != both;
}

qev_status load_flags_error(uint32_t flags) {
  return api_error(QEV_ERROR_INVALID_ARGUMENT,
                   "flags 0x%x: give 0, QEV_LOAD_LENIENT or QEV_LOAD_STRICT", static_cast<unsigned>(flags));
}

}  // namespace

// Each wave entry is moved out of the record into data->waves, and the record's slot is reset to
// empty. Copying data->song later copies no sample data. The returned handle belongs to the caller
// and is released by qev_song_free.
qev_song* api_song_handle(std::shared_ptr<qev_song_data> data) {
  for (int i = 0; i < MAX_WAVES; ++i) {
    data->waves[i] = std::move(data->song.waves[i]);
    wave_set_data(data->song.waves[i], nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
  }
  auto* song = new qev_song;
  song->data = std::move(data);
  return song;
}

qev_status api_system_error(qev_status status, int error) {
  // Only the number is stored here. The caller sets the message itself with api_error first, as
  // the file loader does.
  t_last_system_error = error;
  return status;
}

}  // namespace qev

using namespace qev;

extern "C" {

QEV_API uint32_t qev_version(void) {
  // The packed form is major << 16 | minor << 8 | patch, so 1.2.3 gives 0x010203.
  return (uint32_t{QEV_VERSION_MAJOR} << 16) | (uint32_t{QEV_VERSION_MINOR} << 8) | uint32_t{QEV_VERSION_PATCH};
}

QEV_API const char* qev_version_string(void) { return kVersionString; }

// Each result is a static string and never null. A code not listed gives "unknown status".
QEV_API const char* qev_status_string(qev_status status) {
  switch (status) {
    case QEV_OK:
      return "ok";
    case QEV_END_OF_SONG:
      return "end of song";
    case QEV_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case QEV_ERROR_OUT_OF_MEMORY:
      return "out of memory";
    case QEV_ERROR_CANNOT_OPEN:
      return "cannot open file";
    case QEV_ERROR_CANNOT_READ:
      return "cannot read file";
    case QEV_ERROR_CANNOT_WRITE:
      return "cannot write file";
    case QEV_ERROR_NOT_A_SONG:
      return "not a song";
    case QEV_ERROR_UNSUPPORTED_VERSION:
      return "unsupported song version";
    case QEV_ERROR_DAMAGED:
      return "damaged song data";
    case QEV_ERROR_TRUNCATED:
      return "song data ends early";
    case QEV_ERROR_TOO_LARGE:
      return "song too large";
    case QEV_ERROR_DEVICE:
      return "audio device error";
    case QEV_ERROR_NO_SONG:
      return "no song is playing";
    case QEV_ERROR_TEXT: return "error in the song text";
    default:
      return "unknown status";
  }
}

QEV_API int32_t qev_last_system_error(void) { return t_last_system_error; }

// *song is nulled before any later check, so it reads null after every failure but a null song. A
// null data with size 0 is allowed; load_image then fails with NOT_A_SONG.
QEV_API qev_status qev_song_load_memory(const void* data, size_t size, uint32_t flags, qev_song** song) {
  if (song == nullptr) return api_error(QEV_ERROR_INVALID_ARGUMENT, "qev_song_load_memory: song is NULL");
  *song = nullptr;
  if (data == nullptr && size != 0) return api_error(QEV_ERROR_INVALID_ARGUMENT, "qev_song_load_memory: data is NULL");
  if (!load_flags_valid(flags)) return load_flags_error(flags);
  return guarded([&] { return load_image(static_cast<const uint8_t*>(data), size, flags, song); });
}

QEV_API qev_status qev_song_load_file(const char* path, uint32_t flags, qev_song** song) {
  if (song == nullptr) return api_error(QEV_ERROR_INVALID_ARGUMENT, "qev_song_load_file: song is NULL");
  *song = nullptr;
  if (path == nullptr) return api_error(QEV_ERROR_INVALID_ARGUMENT, "qev_song_load_file: path is NULL");
  if (!load_flags_valid(flags)) return load_flags_error(flags);
  return guarded([&]() -> qev_status {
    // errno is cleared so a stale value is never reported. An fopen that fails without setting
    // errno is reported as ENOENT.
    errno = 0;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
      const int error = errno != 0 ? errno : ENOENT;
      api_error(QEV_ERROR_CANNOT_OPEN, "cannot open %s: %s", path, std::strerror(error));
      // The message was set just above, and this call records the error number and returns the
      // same status.
      return api_system_error(QEV_ERROR_CANNOT_OPEN, error);
    }
    std::vector<uint8_t> bytes;
    // The file is read in 64 KiB chunks on the stack and appended to bytes.
    uint8_t chunk[65536];
    int error = 0;
    try {
      for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, f);
        // The size is checked before inserting, so bytes never exceeds UINT32_MAX, the limit
        // load_image accepts. The file is closed on this exit as on every other.
        if (bytes.size() + got > UINT32_MAX) {
          std::fclose(f);
          return api_error(QEV_ERROR_TOO_LARGE, "%s is larger than a song can be", path);
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
        // A short read means end of file or an error, and ferror below tells which.
        if (got < sizeof chunk) break;
      }
      if (std::ferror(f) != 0) error = errno != 0 ? errno : EIO;
    } catch (...) {
      std::fclose(f);
      throw;
    }
    std::fclose(f);
    if (error != 0) {
      api_error(QEV_ERROR_CANNOT_READ, "cannot read %s: %s", path, std::strerror(error));
      return api_system_error(QEV_ERROR_CANNOT_READ, error);
    }
    return load_image(bytes.data(), bytes.size(), flags, song);
  });
}

// Deleting null does nothing. Players playing this song keep its data through their own
// shared_ptr.
QEV_API void qev_song_free(qev_song* song) { delete song; }

QEV_API qev_status qev_song_warning_count(const qev_song* song, uint32_t* count) {
  if (song == nullptr || count == nullptr) return QEV_INVALID();
  *count = static_cast<uint32_t>(song->data->warnings.size());
  return QEV_OK;
}

// On a bad index, *text stays null. The pointer stays valid while this handle or a player holds
// the song data.
QEV_API qev_status qev_song_warning(const qev_song* song, uint32_t index, const char** text) {
  if (song == nullptr || text == nullptr) return QEV_INVALID();
  *text = nullptr;
  if (index >= song->data->warnings.size()) return QEV_INVALID();
  *text = song->data->warnings[index].c_str();
  return QEV_OK;
}

// The pointer points into the shared record and is valid while the handle or a player holds the
// data.
QEV_API qev_status qev_song_title(const qev_song* song, const char** title) {
  if (song == nullptr || title == nullptr) return QEV_INVALID();
  *title = song->data->song.title.data();
  return QEV_OK;
}

QEV_API qev_status qev_song_channel_count(const qev_song* song, int32_t* count) {
  if (song == nullptr || count == nullptr) return QEV_INVALID();
  *count = song->data->song.channel_count;
  return QEV_OK;
}

QEV_API qev_status qev_song_instrument_count(const qev_song* song, int32_t* count) {
  if (song == nullptr || count == nullptr) return QEV_INVALID();
  const Song& s = song->data->song;
  *count = static_cast<int32_t>(std::min<size_t>(s.instrument_count, s.instruments.size()));
  return QEV_OK;
}

QEV_API qev_status qev_song_instrument_name(const qev_song* song, int32_t index, const char** name) {
  if (song == nullptr || name == nullptr) return QEV_INVALID();
  *name = nullptr;
  const Song& s = song->data->song;
  // The same bound as qev_song_instrument_count is used: the index must be below both the count
  // and the vector's size.
  if (index < 0 || index >= s.instrument_count || static_cast<size_t>(index) >= s.instruments.size()) {
    return QEV_INVALID();
  }
  *name = s.instruments[static_cast<size_t>(index)].name.data();
  return QEV_OK;
}

QEV_API qev_status qev_song_length(const qev_song* song, int32_t* rows) {
  if (song == nullptr || rows == nullptr) return QEV_INVALID();
  *rows = song->data->song.song_length;
  return QEV_OK;
}

QEV_API qev_status qev_song_loop_point(const qev_song* song, int32_t* row) {
  if (song == nullptr || row == nullptr) return QEV_INVALID();
  const Song& s = song->data->song;
  *row = (s.flags & SONG_NO_LOOP) != 0 ? -1 : s.loop_point;
  return QEV_OK;
}

QEV_API qev_status qev_song_play_time_ms(const qev_song* song, int64_t* ms) {
  if (song == nullptr || ms == nullptr) return QEV_INVALID();
  const Song& s = song->data->song;
  *ms = song_play_time_ms(&s, s.song_length);
  return QEV_OK;
}

QEV_API qev_status qev_song_write(const qev_song* song, void** data, size_t* size) {
  // The outputs are cleared first, so a caller sees null and 0 after any failure.
  if (data != nullptr) *data = nullptr;
  if (size != nullptr) *size = 0;
  if (song == nullptr || data == nullptr || size == nullptr) return QEV_INVALID();
  return guarded([&]() -> qev_status {
    // The writer takes one record with its waves: put them back in a copy.
    Song whole = song->data->song;
    whole.waves = song->data->waves;
    const std::vector<uint8_t> bytes = song_write(whole);
    // An empty result from song_write is taken to mean the song is too large.
    if (bytes.empty()) return api_error(QEV_ERROR_TOO_LARGE, "the song is too large to write");
    // The memory comes from malloc so that qev_free, which calls std::free, releases it.
    void* memory = std::malloc(bytes.size());
    if (memory == nullptr) return api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
    std::memcpy(memory, bytes.data(), bytes.size());
    *data = memory;
    *size = bytes.size();
    return QEV_OK;
  });
}

QEV_API void qev_free(void* memory) { std::free(memory); }

QEV_API qev_status qev_player_create(uint32_t sample_rate, qev_player** player) {
  if (player == nullptr) return api_error(QEV_ERROR_INVALID_ARGUMENT, "qev_player_create: player is NULL");
  *player = nullptr;
  // The rate must lie in QEV_MIN_SAMPLE_RATE..QEV_MAX_SAMPLE_RATE inclusive.
  if (sample_rate < QEV_MIN_SAMPLE_RATE || sample_rate > QEV_MAX_SAMPLE_RATE) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "sample_rate %u is outside %d..%d", sample_rate,
                     QEV_MIN_SAMPLE_RATE, QEV_MAX_SAMPLE_RATE);
  }
  return guarded([&]() -> qev_status {
    // If new throws, guarded turns it into QEV_ERROR_OUT_OF_MEMORY.
    auto* p = new qev_player;
    p->player = player_create(sample_rate);
    if (p->player == nullptr) {
      delete p;
      return api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
    }
    // A host plays a song once unless it asks for more.
    player_set_repeat(p->player, 0);
    // The queue's switch callback gets this handle back as switch_user, so a queued song taking
    // over inside a render can update the handle's fields.
    p->player->queue.on_switch = api_queue_switched;
    p->player->queue.switch_user = p;
    *player = p;
    return QEV_OK;
  });
}

QEV_API void qev_player_free(qev_player* player) {
  if (player == nullptr) return;
  // The player is freed before the handle. Deleting the handle then releases its shared song data
  // and owned copies.
  player_free(player->player);
  delete player;
}

QEV_API qev_status qev_player_play(qev_player* player, const qev_song* song, int32_t start_row) {
  if (!valid_player(player) || song == nullptr) return QEV_INVALID();
  const Song& source = song->data->song;
  // A song of length 0 refuses every start row.
  if (start_row < 0 || start_row >= source.song_length) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "start_row %d is outside 0..%d", start_row, source.song_length - 1);
  }
  // A play replaces a queued song too.
  api_queue_drop(player);
  return guarded([&]() -> qev_status {
    // The copy is made before the lock, so that a render waits only for
    // the switch; the old song goes after it.
    auto copy = std::make_unique<Song>(source);
    std::shared_ptr<const qev_song_data> data = song->data;
    {
      std::lock_guard<std::recursive_mutex> guard(player->player->engine.lock);
      // exchange sets used and returns its old value. A fresh player skips the restart, and one
      // that has already played or rendered is restarted first.
      if (player->used.exchange(true)) player_restart(player->player);
      // The engine is given the shared waves, not a copy of them.
      player_play_waves(player->player, copy.get(), const_cast<WaveEntry*>(data->waves.data()),
                        static_cast<uint16_t>(start_row));
      player->player->paused = 0;
      // After the swaps, copy and data hold the previous record and song. They are destroyed when
      // the body returns, after the lock is released.
      std::swap(player->playing, copy);
      std::swap(player->data, data);
    }
    return QEV_OK;
  });
}

QEV_API qev_status qev_player_seek(qev_player* player, int32_t row) {
  if (!valid_player(player)) return QEV_INVALID();
  // The lock is taken before the playing song is read. Because it is recursive, calls under it may
  // take it again on this thread.
  std::lock_guard<std::recursive_mutex> guard(player->player->engine.lock);
  const Song* song = player->player->music.song;
  if (song == nullptr) return api_error(QEV_ERROR_NO_SONG, "qev_player_seek: no song is playing");
  if (row < 0 || row >= song->song_length) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "row %d is outside 0..%d", row, song->song_length - 1);
  }
  return guarded([&] {
    return player_seek(player->player, static_cast<uint16_t>(row)) ? QEV_OK : QEV_ERROR_INVALID_ARGUMENT;
  });
}

QEV_API qev_status qev_player_seek_frame(qev_player* player, uint64_t frame) {
  if (!valid_player(player)) return QEV_INVALID();
  return guarded([&]() -> qev_status {
    // The lock sits inside the body, so an exception releases it before guarded turns that
    // exception into a status.
    std::lock_guard<std::recursive_mutex> guard(player->player->engine.lock);
    // A failed player_seek_frame is reported with the same NO_SONG status as having no song.
    if (player->player->music.song == nullptr || !player_seek_frame(player->player, frame)) {
      return api_error(QEV_ERROR_NO_SONG, "qev_player_seek_frame: no song is playing");
    }
    // The channels come back with the gains of their time: the host's
    // volume and pan are today's.
    for (int32_t ch = 0; ch < ENGINE_CHANNELS; ++ch) synth_pan_gains(player->player->engine, ch);
    // A frame at or past the song's end leaves the player over, so the result is QEV_END_OF_SONG.
    return player->player->over != 0 ? QEV_END_OF_SONG : QEV_OK;
  });
}

QEV_API qev_status qev_player_set_instrument_field(qev_player* player, int32_t instrument, int32_t field,
                                                   int32_t value) {
  if (!valid_player(player)) return QEV_INVALID();
  if (field < 0 || field >= TEXT_INSTRUMENT_FIELD_COUNT) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "field %d is outside 0..%d", field, TEXT_INSTRUMENT_FIELD_COUNT - 1);
  }
  const auto& f = TEXT_INSTRUMENT_FIELDS[field];
  // Flags fields skip the low..high test, and their value is left for f.set to accept or refuse.
  if (f.kind != TextFieldKind::Flags && (value < f.low || value > f.high)) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "%s %d is outside %d..%d", f.name, value, f.low, f.high);
  }
  // The player's own copy of the record, which the engine reads at each
  // note: a plain store under the lock, no seek and no allocation.
  std::lock_guard<std::recursive_mutex> guard(player->player->engine.lock);
  Song* song = player->playing.get();
  // If the engine plays a record other than this handle's copy, nothing is changed.
  if (song == nullptr || player->player->music.song != song) {
    return api_error(QEV_ERROR_NO_SONG, "qev_player_set_instrument_field: no song is playing");
  }
  const auto count = static_cast<int32_t>(std::min<size_t>(song->instrument_count, song->instruments.size()));
  if (instrument < 0 || instrument >= count) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "instrument %d is outside 0..%d", instrument, count - 1);
  }
  // The edit is made on a copy of the instrument. A value that f.set refuses leaves the stored
  // instrument as it was.
  Instrument probe = song->instruments[static_cast<size_t>(instrument)];
  if (!f.set(probe, value)) return api_error(QEV_ERROR_INVALID_ARGUMENT, "%s %d does not fit", f.name, value);
  song->instruments[static_cast<size_t>(instrument)] = probe;
  return QEV_OK;
}

QEV_API qev_status qev_player_set_cell(qev_player* player, int32_t pattern, int32_t row, const qev_cell* cell) {
  if (!valid_player(player) || cell == nullptr) return QEV_INVALID();
  // api_check_cell has already set this thread's message for the first bad field.
  if (const qev_status bad = api_check_cell(*cell); bad != QEV_OK) return bad;
  // The player's own copy of the song, whose steps the sequencer reads as
  // each row starts: a plain store under the lock, no seek.
  std::lock_guard<std::recursive_mutex> guard(player->player->engine.lock);
  Song* song = player->playing.get();
  if (song == nullptr || player->player->music.song != song) {
    return api_error(QEV_ERROR_NO_SONG, "qev_player_set_cell: no song is playing");
  }
  const auto count = static_cast<int32_t>(std::min<size_t>(song->pattern_count, song->patterns.size()));
  if (pattern < 0 || pattern >= count) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "pattern %d is outside 0..%d", pattern, count - 1);
  }
  Pattern& p = song->patterns[static_cast<size_t>(pattern)];
  // Rows are bounded by both step_count and the number of stored steps.
  const auto rows = static_cast<int32_t>(std::min<size_t>(p.step_count, p.steps.size()));
  if (row < 0 || row >= rows) return api_error(QEV_ERROR_INVALID_ARGUMENT, "row %d is outside 0..%d", row, rows - 1);
  api_store_cell(*cell, p.steps[static_cast<size_t>(row)]);
  // The seek checkpoints past the start may hold the music as the old cell
  // left it: a seek renders from the start again.
  player_clock_leave_path(player->player);
  return QEV_OK;
}

QEV_API qev_status qev_player_set_float_headroom(qev_player* player, int32_t on) {
  // This stores the flag atomically. Each qev_render_f32 call reads it once at its start.
  if (!valid_player(player)) return QEV_ERROR_INVALID_ARGUMENT;
  player->float_headroom = on != 0;
  return QEV_OK;
}

QEV_API qev_status qev_player_frame(qev_player* player, uint64_t* frame) {
  if (!valid_player(player) || frame == nullptr) return QEV_INVALID();
  *frame = player_frame(player->player);
  return QEV_OK;
}

QEV_API qev_status qev_player_passes(qev_player* player, int32_t* passes) {
  if (!valid_player(player) || passes == nullptr) return QEV_INVALID();
  *passes = player_passes(player->player);
  return QEV_OK;
}

// The queued song is dropped first, outside the lock.
QEV_API qev_status qev_player_stop(qev_player* player) {
  if (!valid_player(player)) return QEV_INVALID();
  api_queue_drop(player);
  std::unique_ptr<Song> old;
  std::shared_ptr<const qev_song_data> data;
  {
    std::lock_guard<std::recursive_mutex> guard(player->player->engine.lock);
    player_stop(player->player);
    // The old record and song data leave the handle under the lock and are destroyed when this
    // function returns, after the lock is released.
    std::swap(player->playing, old);
    std::swap(player->data, data);
  }
  return QEV_OK;
}

QEV_API qev_status qev_player_pause(qev_player* player, int32_t paused) {
  if (!valid_player(player)) return QEV_INVALID();
  // Any nonzero paused value is passed on as 1.
  player_pause(player->player, paused != 0 ? 1 : 0);
  return QEV_OK;
}

QEV_API qev_status qev_player_set_volume(qev_player* player, int32_t volume) {
  if (!valid_player(player)) return QEV_INVALID();
  if (volume < 0 || volume > 255) return api_error(QEV_ERROR_INVALID_ARGUMENT, "volume %d is outside 0..255", volume);
  player_set_volume(player->player, volume);
  return QEV_OK;
}

QEV_API qev_status qev_player_set_oversample(qev_player* player, uint32_t shift) {
  if (!valid_player(player)) return QEV_INVALID();
  if (shift > PLAYER_MAX_OVERSAMPLE_SHIFT) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "shift %u is outside 0..%u", shift, PLAYER_MAX_OVERSAMPLE_SHIFT);
  }
  player_set_oversample(player->player, shift);
  return QEV_OK;
}

QEV_API qev_status qev_player_set_repeat(qev_player* player, int32_t repeats) {
  if (!valid_player(player)) return QEV_INVALID();
  // The smallest value accepted is QEV_REPEAT_FOREVER (-1).
  if (repeats < QEV_REPEAT_FOREVER) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "repeats %d is below -1 (QEV_REPEAT_FOREVER)", repeats);
  }
  player_set_repeat(player->player, repeats);
  return QEV_OK;
}

QEV_API qev_status qev_player_position(qev_player* player, int32_t* row, int32_t* tick) {
  if (!valid_player(player)) return QEV_INVALID();
  int32_t r = 0;
  int32_t t = 0;
  player_get_row_tick(player->player, &r, &t);
  // Either output may be null, and that value is then skipped.
  if (row != nullptr) *row = r;
  if (tick != nullptr) *tick = t;
  return QEV_OK;
}

// count may be 0 but never more than QEV_MAX_CHANNELS.
QEV_API qev_status qev_player_levels(qev_player* player, int32_t* levels, uint32_t count) {
  if (!valid_player(player) || levels == nullptr || count > QEV_MAX_CHANNELS) return QEV_INVALID();
  int32_t all[QEV_MAX_CHANNELS] = {};
  player_get_channel_levels(player->player, all, QEV_MAX_CHANNELS);
  // Each level is clamped to 0..255: 300 becomes 255 and -5 becomes 0. Only the first count levels
  // are copied.
  for (uint32_t i = 0; i < count; ++i) levels[i] = all[i] < 0 ? 0 : (all[i] > 255 ? 255 : all[i]);
  return QEV_OK;
}

QEV_API qev_status qev_player_channel_count(qev_player* player, int32_t* count) {
  if (!valid_player(player) || count == nullptr) return QEV_INVALID();
  *count = player_channel_count(player->player);
  return QEV_OK;
}

QEV_API qev_status qev_render_s16(qev_player* player, int16_t* out, uint32_t frames, uint32_t* rendered) {
  if (rendered != nullptr) *rendered = 0;
  if (!valid_player(player) || out == nullptr || rendered == nullptr) return QEV_INVALID();
  if (frames > QEV_MAX_RENDER_FRAMES) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "frames %u is above %u", frames, QEV_MAX_RENDER_FRAMES);
  }
  // used is set before rendering, so a later play restarts the player first.
  player->used = true;
  const uint32_t got = player_render(player->player, out, frames);
  *rendered = got;
  // A render shorter than frames, or a song that ended within it, gives QEV_END_OF_SONG with the
  // frames actually rendered in *rendered.
  return got < frames || player_song_over(player->player) ? QEV_END_OF_SONG : QEV_OK;
}

QEV_API qev_status qev_render_f32(qev_player* player, float* out, uint32_t frames, uint32_t* rendered) {
  if (rendered != nullptr) *rendered = 0;
  if (!valid_player(player) || out == nullptr || rendered == nullptr) return QEV_INVALID();
  if (frames > QEV_MAX_RENDER_FRAMES) {
    return api_error(QEV_ERROR_INVALID_ARGUMENT, "frames %u is above %u", frames, QEV_MAX_RENDER_FRAMES);
  }
  player->used = true;
  // The mix is rendered in runs of at most PLAYER_RENDER_RUN frames into these stack buffers of
  // two samples per frame, then converted to float.
  int16_t run[2 * PLAYER_RENDER_RUN];
  int32_t wide[2 * PLAYER_RENDER_RUN];
  // The flag is read once, so a change during this call takes effect on the next call.
  const bool headroom = player->float_headroom;
  uint32_t done = 0;
  while (done < frames) {
    const uint32_t n = frames - done < PLAYER_RENDER_RUN ? frames - done : PLAYER_RENDER_RUN;
    // The wide buffer is passed only when headroom is on; otherwise the player gets nullptr.
    const uint32_t got = player_render(player->player, run, n, headroom ? wide : nullptr);
    float* dst = out + static_cast<size_t>(done) * 2;
    // Every 16-bit value divided by 32768 is exact in a float; the mix
    // before saturation is too while it stays below 2^24.
    if (headroom) {
      // All 2 * n samples are converted even when got < n. Those past the rendered frames are
      // overwritten with zeros below.
      for (uint32_t i = 0; i < 2 * n; ++i) dst[i] = static_cast<float>(wide[i]) / 32768.0f;
    } else {
      for (uint32_t i = 0; i < 2 * n; ++i) dst[i] = static_cast<float>(run[i]) / 32768.0f;
    }
    done += got;
    // A short run means the song ended, so no further run is rendered.
    if (got < n) break;
  }
  // The tail is filled with silence, so the whole buffer is defined. With frames 1000 and done
  // 600, samples 1200 to 1999 become 0.0.
  for (size_t i = static_cast<size_t>(done) * 2; i < static_cast<size_t>(frames) * 2; ++i) out[i] = 0.0f;
  *rendered = done;
  // The end rule is the same as qev_render_s16's.
  return done < frames || player_song_over(player->player) ? QEV_END_OF_SONG : QEV_OK;
}

}  // extern "C"
