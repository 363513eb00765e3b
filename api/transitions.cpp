// Ways out of a song: a fade of the output, an end after the pass that
// plays, and a next song queued to follow gaplessly.
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "api/errors.h"
#include "api/handles.h"
#include "player/fade.h"

namespace {

bool valid_player(const qev_player* p) { return p != nullptr && p->player != nullptr; }

}  // namespace

namespace qev {

void api_queue_switched(void* user) {
  auto* player = static_cast<qev_player*>(user);
  // Swapping owners moves no memory: the song switched away from waits in
  // the queued slots.
  std::swap(player->playing, player->queued_playing);
  std::swap(player->data, player->queued_data);
}

void api_queue_drop(qev_player* player) {
  PlayerQueueLeftovers old;
  std::unique_ptr<Song> record;
  std::shared_ptr<const qev_song_data> data;
  {
    std::lock_guard<std::recursive_mutex> guard(player->player->engine.lock);
    player_queue_take(player->player, old);
    std::swap(record, player->queued_playing);
    std::swap(data, player->queued_data);
  }
  player_queue_free(old);
}

}  // namespace qev

extern "C" {

QEV_API qev_status qev_player_queue(qev_player* player, const qev_song* song, int32_t start_row, uint32_t when) {
  if (!valid_player(player)) return QEV_INVALID();
  if (song == nullptr) {
    qev::api_queue_drop(player);
    return QEV_OK;
  }
  const qev::Song& source = song->data->song;
  if (start_row < 0 || start_row >= source.song_length) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "start_row %d is outside 0..%d", start_row,
                          source.song_length - 1);
  }
  if (when > QEV_QUEUE_AT_ROW) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "when %u is not QEV_QUEUE_AT_END, _AT_PASS or _AT_ROW", when);
  }
  try {
    // Everything the switch needs is made here, outside the lock: the
    // player's own copy of the record, the effect buses, the clock's first
    // checkpoint.
    auto copy = std::make_unique<qev::Song>(source);
    std::shared_ptr<const qev_song_data> data = song->data;
    qev::PlayerQueue prepared;
    qev::player_queue_prepare(player->player, prepared, copy.get(), const_cast<qev::WaveEntry*>(data->waves.data()),
                              static_cast<uint16_t>(start_row), when);
    qev::PlayerQueueLeftovers old;
    {
      std::lock_guard<std::recursive_mutex> guard(player->player->engine.lock);
      // The queued slots held a song still to come or the one a past switch
      // left: either goes after the lock. The new song is in them before the
      // set, which switches at once when nothing plays.
      std::swap(player->queued_playing, copy);
      std::swap(player->queued_data, data);
      qev::player_queue_set(player->player, prepared, old);
    }
    qev::player_queue_free(old);
  } catch (const std::bad_alloc&) {
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  return QEV_OK;
}

QEV_API qev_status qev_player_fade(qev_player* player, uint32_t milliseconds, int32_t volume) {
  if (!valid_player(player)) return QEV_INVALID();
  if (milliseconds > QEV_MAX_FADE_MS) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "milliseconds %u is above %u", milliseconds, QEV_MAX_FADE_MS);
  }
  if (volume < 0 || volume > 128) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "volume %d is outside 0..128", volume);
  qev::Player& p = *player->player;
  std::lock_guard<std::recursive_mutex> guard(p.engine.lock);
  const uint64_t frames = static_cast<uint64_t>(milliseconds) * p.engine.sample_rate / 1000;
  qev::player_fade_start(p, static_cast<uint32_t>(frames), volume);
  return QEV_OK;
}

QEV_API qev_status qev_player_stop_after_pass(qev_player* player) {
  if (!valid_player(player)) return QEV_INVALID();
  qev::Player& p = *player->player;
  std::lock_guard<std::recursive_mutex> guard(p.engine.lock);
  if (p.music.song == nullptr) return qev::api_error(QEV_ERROR_NO_SONG, "qev_player_stop_after_pass: no song is playing");
  // The passes played so far are the repeats allowed: the one playing is
  // the last.
  p.repeats = static_cast<int32_t>(p.music.song_ends - p.ends_at_play);
  return QEV_OK;
}

}  // extern "C"
