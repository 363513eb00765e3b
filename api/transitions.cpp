// Ways out of a song: a fade of the output and an end after the pass that
// plays.
#include <mutex>

#include "api/errors.h"
#include "api/handles.h"
#include "player/fade.h"

namespace {

bool valid_player(const qev_player* p) { return p != nullptr && p->player != nullptr; }

}  // namespace

extern "C" {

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
