// Sounds of the host's own beside the song: voices above the song's
// channels playing instruments of any song or instrument record, and the
// host's volume and pan on every channel.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "api/errors.h"
#include "api/handles.h"
#include "format/instrument.h"
#include "format/load_report.h"
#include "format/stream.h"
#include "format/wave.h"
#include "player/voices.h"

namespace {

bool valid_player(const qev_player* p) { return p != nullptr && p->player != nullptr; }

}  // namespace

extern "C" {

QEV_API qev_status qev_player_set_voices(qev_player* player, int32_t count, int32_t* kept) {
  if (kept != nullptr) *kept = 0;
  if (!valid_player(player)) return QEV_INVALID();
  if (count < 0 || count > QEV_MAX_CHANNELS - 1) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "count %d is outside 0..%d", count, QEV_MAX_CHANNELS - 1);
  }
  const int32_t got = qev::player_set_voices(player->player, count);
  if (kept != nullptr) *kept = got;
  return QEV_OK;
}

QEV_API qev_status qev_player_sfx(qev_player* player, const qev_song* source, int32_t instrument, int32_t note,
                                  int32_t volume, int32_t pan, int32_t* voice) {
  if (voice != nullptr) *voice = -1;
  if (!valid_player(player) || source == nullptr || source->data == nullptr) return QEV_INVALID();
  const qev::Song& song = source->data->song;
  const auto count = static_cast<int32_t>(std::min<size_t>(song.instrument_count, song.instruments.size()));
  if (instrument < 0 || instrument >= count) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "instrument %d is outside 0..%d", instrument, count - 1);
  }
  if (note < 0 || note > 119) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "note %d is outside 0..119", note);
  if (volume < 0 || volume > 128) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "volume %d is outside 0..128", volume);
  }
  if (pan < 0 || pan > 128) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "pan %d is outside 0..128", pan);
  std::shared_ptr<const qev_song_data> keep = source->data;
  int32_t used = -1;
  {
    std::lock_guard<std::recursive_mutex> guard(player->player->engine.lock);
    used = qev::player_voice_play(player->player, &song.instruments[static_cast<size_t>(instrument)],
                                  source->data->waves.data(), note, volume, pan);
    if (used >= 0) std::swap(player->voice_sources[static_cast<size_t>(used)], keep);
  }
  // The song a voice gave up, if this was its last holder, goes outside the lock.
  keep.reset();
  if (used < 0) return qev::api_error(QEV_ERROR_NO_SONG, "qev_player_sfx: the player keeps no voices");
  if (voice != nullptr) *voice = used;
  return QEV_OK;
}

QEV_API qev_status qev_player_voice_pitch(qev_player* player, int32_t voice, int32_t bend) {
  if (!valid_player(player)) return QEV_INVALID();
  if (bend < -0x6000 || bend > 0x6000) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "bend %d is outside -24576..24576", bend);
  }
  if (!qev::player_voice_pitch(player->player, voice, bend)) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "channel %d is no voice", voice);
  }
  return QEV_OK;
}

QEV_API qev_status qev_player_voice_vibrato(qev_player* player, int32_t voice, int32_t depth) {
  if (!valid_player(player)) return QEV_INVALID();
  if (depth < 0 || depth > 255) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "vibrato depth %d is outside 0..255", depth);
  }
  if (!qev::player_voice_vibrato(player->player, voice, depth)) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "channel %d is no voice", voice);
  }
  return QEV_OK;
}

QEV_API qev_status qev_player_set_channel_volume(qev_player* player, int32_t channel, int32_t volume) {
  if (!valid_player(player)) return QEV_INVALID();
  if (channel < 0 || channel >= QEV_MAX_CHANNELS) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "channel %d is outside 0..31", channel);
  }
  if (!qev::player_set_channel_volume(player->player, channel, volume)) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "volume %d is outside 0..128", volume);
  }
  return QEV_OK;
}

QEV_API qev_status qev_player_set_channel_pan(qev_player* player, int32_t channel, int32_t pan) {
  if (!valid_player(player)) return QEV_INVALID();
  if (channel < 0 || channel >= QEV_MAX_CHANNELS) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "channel %d is outside 0..31", channel);
  }
  if (!qev::player_set_channel_pan(player->player, channel, pan)) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "pan %d is outside -128..128", pan);
  }
  return QEV_OK;
}

QEV_API qev_status qev_instrument_load_memory(const void* data, size_t size, qev_song** instrument) {
  if (instrument == nullptr) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "instrument is NULL");
  *instrument = nullptr;
  if (data == nullptr && size != 0) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "data is NULL");
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (size < 8 || std::memcmp(bytes, "qev!inst", 8) != 0) {
    return qev::api_error(QEV_ERROR_NOT_A_SONG, "the data does not begin with \"qev!inst\"");
  }
  if (size == 8) return qev::api_error(QEV_ERROR_TRUNCATED, "the data ends before the instrument's version");
  if (bytes[8] > qev::INST_VERSION) {
    return qev::api_error(QEV_ERROR_UNSUPPORTED_VERSION, "instrument version %u is above %u", bytes[8],
                          qev::INST_VERSION);
  }
  if (size > UINT32_MAX) return qev::api_error(QEV_ERROR_TOO_LARGE, "%zu bytes is more than an instrument holds", size);
  try {
    auto made = std::make_shared<qev_song_data>();
    for (qev::WaveEntry& w : made->waves) qev::wave_set_data(w, nullptr, 0, qev::WAVE_FMT_S16, 1, 1, 1);
    for (qev::WaveEntry& w : made->song.waves) qev::wave_set_data(w, nullptr, 0, qev::WAVE_FMT_S16, 1, 1, 1);
    qev::Song& song = made->song;
    song.instruments.resize(1);
    qev::ByteStream* stream = qev::stream_open_memory(bytes, static_cast<uint32_t>(size));
    if (stream == nullptr) return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
    qev::LoadReport report;
    const int ok = qev::inst_read_record(stream, song.instruments[0], made->waves.data(), &report);
    qev::stream_close(stream);
    if (ok == 0) return qev::api_error(QEV_ERROR_TOO_LARGE, "the instrument's waves need more memory than allowed");
    for (const qev::LoadWarning& w : report.warnings) {
      if (w.problem == qev::LoadProblem::EndsEarly) {
        return qev::api_error(QEV_ERROR_TRUNCATED, "the instrument record ends early");
      }
      made->warnings.push_back(qev::load_warning_text(w));
    }
    // A song of one instrument and no rows: it cannot be played, only lend
    // its instrument to voices.
    song.instrument_count = 1;
    song.channel_count = 1;
    song.song_length = 0;
    std::memcpy(song.title.data(), song.instruments[0].name.data(),
                std::min(song.title.size(), song.instruments[0].name.size()));
    song.title[song.title.size() - 1] = 0;
    auto* handle = new qev_song;
    handle->data = std::move(made);
    *instrument = handle;
    return QEV_OK;
  } catch (const std::bad_alloc&) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
}

}  // extern "C"
