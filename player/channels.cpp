#include "player/channels.h"

#include <mutex>

#include "music/music.h"

namespace qev {
namespace {

constexpr int32_t kHighestNote = 119;

bool engine_channel(const Player& p, int32_t channel) {
  return channel >= 0 && channel < p.engine.channel_count && channel < ENGINE_CHANNELS;
}

}  // namespace

int32_t player_note_on(Player* p, int32_t channel, int32_t instrument, int32_t note, int32_t volume) {
  if (p == nullptr || note < 0 || note > kHighestNote || volume < 0 || volume > 128) return -1;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  const Song* song = p->music.song;
  if (song == nullptr || instrument < 0) return -1;
  const auto count = static_cast<int32_t>(song->instruments.size() < song->instrument_count ? song->instruments.size()
                                                                                             : song->instrument_count);
  if (instrument >= count) return -1;
  if (channel != -1 && !engine_channel(*p, channel)) return -1;
  const int32_t used = music_play_note(p->music, channel, &song->instruments[static_cast<size_t>(instrument)],
                                       static_cast<uint16_t>(note * 256), -1);
  if (used >= 0) music_set_channel_volume(p->music, used, volume);
  return used;
}

bool player_note_off(Player* p, int32_t channel) {
  if (p == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  if (!engine_channel(*p, channel)) return false;
  music_release_note(p->music, channel);
  return true;
}

int32_t player_channel_free(Player* p, int32_t channel) {
  if (p == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  if (!engine_channel(*p, channel)) return -1;
  return (p->engine.channels[static_cast<size_t>(channel)].flags & CHN_ACTIVE) == 0 ? 1 : 0;
}

}  // namespace qev
