// Mute, solo and live notes on a player's channels, each under the engine
// lock, so that a control thread may call them while another renders.
#include "api/errors.h"
#include "api/handles.h"
#include "player/channels.h"

namespace {

// A handle counts as usable only when both the handle and the player inside it are non-null. Every
// entry point below checks this before it touches the player.
bool valid_player(const qev_player* p) { return p != nullptr && p->player != nullptr; }

// This records this thread's message through api_error and returns QEV_ERROR_INVALID_ARGUMENT, so
// the status and qev_last_error_message agree. It is used wherever the player call reports false
// for the channel it was given.
qev_status channel_error(int32_t channel) {
  return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "channel %d is outside the player's channels", channel);
}

}  // namespace

extern "C" {

QEV_API qev_status qev_player_set_mute(qev_player* player, int32_t channel, int32_t muted) {
  if (!valid_player(player)) return QEV_INVALID();
  // Any nonzero value counts as true, so a muted of 2 mutes the channel just as 1 does.
  if (!qev::player_set_mute(player->player, channel, muted != 0)) return channel_error(channel);
  return QEV_OK;
}

QEV_API qev_status qev_player_set_solo(qev_player* player, int32_t channel, int32_t solo) {
  if (!valid_player(player)) return QEV_INVALID();
  if (!qev::player_set_solo(player->player, channel, solo != 0)) return channel_error(channel);
  return QEV_OK;
}

QEV_API qev_status qev_player_audible(qev_player* player, uint32_t* mask) {
  // A null mask is refused before the player is read, and nothing is written on failure.
  if (!valid_player(player) || mask == nullptr) return QEV_INVALID();
  *mask = qev::player_audible(player->player);
  return QEV_OK;
}

QEV_API qev_status qev_player_note_on(qev_player* player, int32_t channel, int32_t instrument, int32_t note,
                                      int32_t volume, int32_t* used) {
  if (!valid_player(player)) return QEV_INVALID();
  const int32_t got = qev::player_note_on(player->player, channel, instrument, note, volume);
  // The no-song result is tested before the general negative test, so that case gets its own
  // status and message. Any other negative result is an invalid argument, and used, which may be
  // null, is then left untouched.
  if (got == qev::PLAYER_NOTE_NO_SONG) return qev::api_error(QEV_ERROR_NO_SONG, "qev_player_note_on: no song is playing");
  if (got < 0) return QEV_INVALID();
  if (used != nullptr) *used = got;
  return QEV_OK;
}

QEV_API qev_status qev_player_note_off(qev_player* player, int32_t channel) {
  if (!valid_player(player)) return QEV_INVALID();
  if (!qev::player_note_off(player->player, channel)) return channel_error(channel);
  return QEV_OK;
}

QEV_API qev_status qev_player_channel_free(qev_player* player, int32_t channel, int32_t* is_free) {
  if (!valid_player(player) || is_free == nullptr) return QEV_INVALID();
  const int32_t state = qev::player_channel_free(player->player, channel);
  // A negative state means the player refused the channel. Otherwise the value is passed through
  // unchanged.
  if (state < 0) return QEV_INVALID();
  *is_free = state;
  return QEV_OK;
}

}  // extern "C"
