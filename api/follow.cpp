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
#include "player/events.h"

// The bindings (Python, JavaScript) read these records at fixed offsets.
static_assert(sizeof(qev_event) == 32 && offsetof(qev_event, frame) == 24);
static_assert(sizeof(qev_channel_state) == 80 && offsetof(qev_channel_state, frequency) == 40 &&
              offsetof(qev_channel_state, audible) == 72);

namespace {

bool valid_player(const qev_player* p) { return p != nullptr && p->player != nullptr; }

int32_t envelope_stage(const qev::SynthChannel& sc) {
  if ((sc.flags & qev::CHN_BUZZ) != 0) return QEV_ENVELOPE_BUZZ;
  return sc.envelope.state <= qev::ENV_DONE ? sc.envelope.state : QEV_ENVELOPE_OFF;
}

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
  qev::Player& p = *player->player;
  qev_channel_state s;
  std::memset(&s, 0, sizeof s);
  s.size = static_cast<uint32_t>(std::min<size_t>(state->size, sizeof s));
  s.note = -1;
  s.instrument = -1;
  s.cutoff = -1;
  s.fx_bus = -1;
  s.pan = 64;
  s.envelope_stage = QEV_ENVELOPE_OFF;
  {
    std::lock_guard<std::recursive_mutex> guard(p.engine.lock);
    const uint32_t bit = 1u << channel;
    s.muted = (p.muted & bit) != 0 ? 1 : 0;
    s.soloed = (p.soloed & bit) != 0 ? 1 : 0;
    s.audible = (qev::player_audible(&p) & bit) != 0 ? 1 : 0;
    const qev::SynthChannel* sc = qev::synth_channel_at(p.engine, channel);
    if (sc != nullptr && channel < p.engine.channel_count) {
      const qev::MusicChannel& c = p.music.channels[channel];
      const qev::TrackState& t = p.music.tracks[channel];
      s.sounding = (sc->flags & qev::CHN_ACTIVE) != 0 ? 1 : 0;
      if (c.instrument != nullptr) {
        s.note = c.note >> 8;
        s.instrument = qev::player_instrument_index(p, c.instrument);
      }
      s.volume = t.note_volume;
      s.channel_volume = c.volume;
      int32_t levels[QEV_MAX_CHANNELS] = {};
      qev::player_get_channel_levels(&p, levels, QEV_MAX_CHANNELS);
      s.level = std::clamp(levels[channel], 0, 255);
      s.pan = sc->pan;
      int32_t pitch = c.fixed_pitch != qev::MCH_NO_FIXED_PITCH ? c.fixed_pitch : c.pitch + c.arp_offset * 256;
      s.pitch = std::clamp(pitch, 0, 0xFFFF);
      s.frequency = s.sounding != 0 ? qev::note_frequency(s.pitch) / 16.0 : 0.0;
      s.envelope_stage = envelope_stage(*sc);
      s.envelope_level = static_cast<int32_t>(std::min<uint32_t>(sc->envelope.level >> 16, 255));
      if ((sc->flags & qev::CHN_FILTER) != 0) s.cutoff = t.cutoff;
      if ((sc->flags & qev::CHN_FX_BUS) != 0) s.fx_bus = static_cast<int32_t>(sc->fx_bus & qev::ENGINE_BUS_MASK);
    }
  }
  std::memcpy(state, &s, s.size);
  return QEV_OK;
}

}  // extern "C"
