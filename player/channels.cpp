/*
 * Handles mute, solo and host notes, each under the engine's recursive lock. Mute and solo share
 * one setter that flips a bit of a player mask and rebuilds the engine's unheard mask from the
 * audible set. A note played or released by the host leaves the clock's path, which cuts its seek
 * checkpoints back to the first.
 */
#include "player/channels.h"

#include <mutex>

#include "music/music.h"

namespace qev {
namespace {

constexpr int32_t kHighestNote = 119;

// A channel counts only when it lies below both the engine's live count and ENGINE_CHANNELS.
bool engine_channel(const Player& p, int32_t channel) {
  return channel >= 0 && channel < p.engine.channel_count && channel < ENGINE_CHANNELS;
}

// Heard: the soloed channels while there are any, else all; never a muted one.
uint32_t audible_of(const Player& p) { return (p.soloed != 0 ? p.soloed : 0xFFFFFFFFu) & ~p.muted; }

// The mask is a pointer to member, so one body serves both muted and soloed. The range check uses
// ENGINE_CHANNELS, not the live count. Checkpoints go only when who is heard changes: muting
// channel 3 while only channel 5 is soloed leaves the unheard mask as it was.
bool set_bit(Player* p, int32_t channel, bool on, uint32_t Player::*mask) {
  if (p == nullptr || channel < 0 || channel >= ENGINE_CHANNELS) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  const uint32_t bit = 1u << channel;
  const uint32_t before = p->engine.unheard;
  p->*mask = on ? (p->*mask | bit) : (p->*mask & ~bit);
  p->engine.unheard = ~audible_of(*p);
  // What the buses held since depends on who was heard.
  if (p->engine.unheard != before) player_clock_leave_path(p);
  return true;
}

}  // namespace

bool player_set_mute(Player* p, int32_t channel, bool muted) { return set_bit(p, channel, muted, &Player::muted); }

bool player_set_solo(Player* p, int32_t channel, bool soloed) { return set_bit(p, channel, soloed, &Player::soloed); }

uint32_t player_audible(Player* p) {
  if (p == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  const int32_t count = p->engine.channel_count;
  // Limits the result to channels the engine has: a count of 4 gives 0b1111, a count of 0 or less
  // gives 0, and ENGINE_CHANNELS or more gives all bits.
  const uint32_t present = count >= ENGINE_CHANNELS ? 0xFFFFFFFFu : (1u << (count > 0 ? count : 0)) - 1;
  return audible_of(*p) & present;
}

int32_t player_note_on(Player* p, int32_t channel, int32_t instrument, int32_t note, int32_t volume) {
  if (p == nullptr || note < 0 || note > kHighestNote || volume < 0 || volume > 128) return PLAYER_NOTE_REFUSED;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  const Song* song = p->music.song;
  if (song == nullptr) return PLAYER_NOTE_NO_SONG;
  // Uses the smaller of the vector's size and the declared count, so the index never passes the
  // vector.
  const auto count = static_cast<int32_t>(song->instruments.size() < song->instrument_count ? song->instruments.size()
                                                                                             : song->instrument_count);
  if (instrument < 0 || instrument >= count) return PLAYER_NOTE_REFUSED;
  if (channel != -1 && !engine_channel(*p, channel)) return PLAYER_NOTE_REFUSED;
  // The note becomes 8.8 pitch (note 60 gives 15360), and -1 goes through for music_play_note to
  // pick the channel.
  const int32_t used = music_play_note(p->music, channel, &song->instruments[static_cast<size_t>(instrument)],
                                       static_cast<uint16_t>(note * 256), -1);
  // Volume, clock and event change only when a channel was used, and the event records the song
  // position at that moment.
  if (used >= 0) {
    music_set_channel_volume(p->music, used, volume);
    // The host's note is no part of the song's own render.
    player_clock_leave_path(p);
    player_events_push(p->events, player_note_event(*p, used, p->music.position, player_events_now(*p)));
  }
  return used;
}

bool player_note_off(Player* p, int32_t channel) {
  if (p == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  if (!engine_channel(*p, channel)) return false;
  music_release_note(p->music, channel);
  player_clock_leave_path(p);
  return true;
}

int32_t player_channel_free(Player* p, int32_t channel) {
  if (p == nullptr) return -1;
  std::lock_guard<std::recursive_mutex> guard(p->engine.lock);
  if (!engine_channel(*p, channel)) return -1;
  // The channel is free when its active flag is clear.
  return (p->engine.channels[static_cast<size_t>(channel)].flags & CHN_ACTIVE) == 0 ? 1 : 0;
}

}  // namespace qev
