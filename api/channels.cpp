// Mute, solo and live notes. Not built yet: the functions answer
// QEV_ERROR_INVALID_ARGUMENT so that hosts link against the whole interface.
#include "api/handles.h"

extern "C" {

QEV_API qev_status qev_player_set_mute(qev_player* player, int32_t channel, int32_t muted) {
  (void)player;
  (void)channel;
  (void)muted;
  return QEV_ERROR_INVALID_ARGUMENT;
}

QEV_API qev_status qev_player_set_solo(qev_player* player, int32_t channel, int32_t solo) {
  (void)player;
  (void)channel;
  (void)solo;
  return QEV_ERROR_INVALID_ARGUMENT;
}

QEV_API qev_status qev_player_audible(qev_player* player, uint32_t* mask) {
  (void)player;
  (void)mask;
  return QEV_ERROR_INVALID_ARGUMENT;
}

QEV_API qev_status qev_player_note_on(qev_player* player, int32_t channel, int32_t instrument, int32_t note,
                                      int32_t volume, int32_t* used) {
  (void)player;
  (void)channel;
  (void)instrument;
  (void)note;
  (void)volume;
  (void)used;
  return QEV_ERROR_INVALID_ARGUMENT;
}

QEV_API qev_status qev_player_note_off(qev_player* player, int32_t channel) {
  (void)player;
  (void)channel;
  return QEV_ERROR_INVALID_ARGUMENT;
}

QEV_API qev_status qev_player_channel_free(qev_player* player, int32_t channel, int32_t* is_free) {
  (void)player;
  (void)channel;
  (void)is_free;
  return QEV_ERROR_INVALID_ARGUMENT;
}

}  // extern "C"
