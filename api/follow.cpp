// Following the music from the host: the events a render produced and what
// each channel does now. Both read the player under its lock and allocate
// nothing, so a visualiser may call them from its own thread at frame rate.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "api/errors.h"
#include "api/handles.h"
#include "common/note_frequency.h"
#include "music/music.h"
#include "player/channels.h"
#include "player/channel_state.h"
#include "player/events.h"

// The bindings (Python, JavaScript) read these records at fixed offsets.
static_assert(sizeof(qev_event) == 32 && offsetof(qev_event, frame) == 24);
static_assert(qev::CHANNEL_ENVELOPE_OFF == QEV_ENVELOPE_OFF && qev::CHANNEL_ENVELOPE_BUZZ == QEV_ENVELOPE_BUZZ &&
              qev::CHANNEL_ENVELOPE_RELEASE == QEV_ENVELOPE_RELEASE);
static_assert(sizeof(qev_channel_state) == 80 && offsetof(qev_channel_state, frequency) == 40 &&
              offsetof(qev_channel_state, audible) == 72);

namespace {

bool valid_player(const qev_player* p) { return p != nullptr && p->player != nullptr; }

}  // namespace

extern "C" {

QEV_API qev_status qev_player_events(qev_player* player, qev_event* events, uint32_t max, uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (!valid_player(player) || count == nullptr || (events == nullptr && max != 0)) return QEV_INVALID();
  qev::Player& p = *player->player;
  // Taken in slices through a small record on the stack, so that the
  // public record's layout never has to match the player's.
  qev::PlayerEvent slice[64];
  uint32_t done = 0;
  std::lock_guard<std::recursive_mutex> guard(p.engine.lock);
  while (done < max) {
    const uint32_t want = std::min<uint32_t>(max - done, 64);
    const uint32_t got = qev::player_events_take(p.events, slice, want);
    for (uint32_t i = 0; i < got; ++i) {
      qev_event& e = events[done + i];
      e.type = slice[i].type;
      e.row = slice[i].row;
      e.channel = slice[i].channel;
      e.note = slice[i].note;
      e.instrument = slice[i].instrument;
      e.volume = slice[i].volume;
      e.frame = slice[i].frame;
    }
    done += got;
    if (got < want) break;
  }
  *count = done;
  return QEV_OK;
}

QEV_API qev_status qev_player_events_dropped(qev_player* player, uint64_t* dropped) {
  if (dropped != nullptr) *dropped = 0;
  if (!valid_player(player) || dropped == nullptr) return QEV_INVALID();
  qev::Player& p = *player->player;
  std::lock_guard<std::recursive_mutex> guard(p.engine.lock);
  *dropped = p.events.dropped;
  p.events.dropped = 0;
  return QEV_OK;
}

QEV_API qev_status qev_player_channel_state(qev_player* player, int32_t channel, qev_channel_state* state) {
  if (!valid_player(player) || state == nullptr || state->size < 8 || channel < 0 || channel >= QEV_MAX_CHANNELS) {
    return QEV_INVALID();
  }
  const qev::ChannelState c = qev::player_channel_state(*player->player, channel);
  qev_channel_state s;
  std::memset(&s, 0, sizeof s);
  s.size = static_cast<uint32_t>(std::min<size_t>(state->size, sizeof s));
  s.sounding = c.sounding;
  s.note = c.note;
  s.instrument = c.instrument;
  s.volume = c.volume;
  s.channel_volume = c.channel_volume;
  s.level = c.level;
  s.pan = c.pan;
  s.pitch = c.pitch;
  s.frequency = c.frequency;
  s.envelope_stage = c.envelope_stage;
  s.envelope_level = c.envelope_level;
  s.cutoff = c.cutoff;
  s.fx_bus = c.fx_bus;
  s.muted = c.muted;
  s.soloed = c.soloed;
  s.audible = c.audible;
  std::memcpy(state, &s, s.size);
  return QEV_OK;
}

}  // extern "C"
