// What happened while a player rendered, for hosts that follow the music:
// rows that start, passes round the loop, the song's end and the notes that
// start, each stamped with its frame. A bounded queue inside the player, so
// that rendering never allocates; when the host does not collect in time the
// oldest events give way and are counted.
#pragma once

#include <array>
#include <cstdint>

#include "format/model.h"

namespace qev {

inline constexpr uint32_t PLAYER_EVENT_ROW = 1;
inline constexpr uint32_t PLAYER_EVENT_PASS = 2;
inline constexpr uint32_t PLAYER_EVENT_END = 3;
inline constexpr uint32_t PLAYER_EVENT_NOTE = 4;
// A queued song takes over (player/queue.h): row is its start row, frame
// where its song clock starts.
inline constexpr uint32_t PLAYER_EVENT_SONG = 5;

struct PlayerEvent {
  uint32_t type = 0;        // PLAYER_EVENT_
  int32_t row = -1;         // song position, or -1
  int32_t channel = -1;     // channel of a note, or -1
  int32_t note = -1;        // note of a note event, pattern numbering 0..255
  int32_t instrument = -1;  // instrument index in the song playing, or -1
  int32_t volume = -1;      // note volume 0..255, 128 = unity
  uint64_t frame = 0;       // frame on the player's song clock
};

inline constexpr uint32_t PLAYER_EVENT_CAPACITY = 4096;

struct PlayerEventQueue {
  std::array<PlayerEvent, PLAYER_EVENT_CAPACITY> ring{};
  uint32_t first = 0;  // index of the oldest event
  uint32_t count = 0;
  uint64_t dropped = 0;  // events that gave way since the host last asked
  // A seek renders its way to a frame: nothing to report, and no queued
  // song takes over on the way.
  bool held = false;
};

// Appends an event; a full queue drops its oldest one.
inline void player_events_push(PlayerEventQueue& q, const PlayerEvent& e) {
  if (q.held) return;
  if (q.count == PLAYER_EVENT_CAPACITY) {
    q.first = (q.first + 1) % PLAYER_EVENT_CAPACITY;
    q.count -= 1;
    q.dropped += 1;
  }
  q.ring[(q.first + q.count) % PLAYER_EVENT_CAPACITY] = e;
  q.count += 1;
}

// Moves up to max events, oldest first, into out; returns how many.
uint32_t player_events_take(PlayerEventQueue& q, PlayerEvent* out, uint32_t max);
inline void player_events_clear(PlayerEventQueue& q) {
  q.first = 0;
  q.count = 0;
}

// Around each music tick the player notes what the tick did. Both run inside
// the tick, under the engine lock.
struct Player;
struct PlayerTickBefore {
  bool row_start = false;  // the tick is the first of its row
  int32_t row = 0;         // the song position the tick plays
  uint32_t song_ends = 0;  // the sequencer's count of runs off the last row
};
PlayerTickBefore player_events_before_tick(Player& player);
void player_events_after_tick(Player& player, const PlayerTickBefore& before);
// The song clock now, under the engine lock: inside a tick, the frame the
// tick comes before.
uint64_t player_events_now(const Player& player);
// The note event of a channel's last trigger, on song position row, stamped
// with frame.
PlayerEvent player_note_event(const Player& player, int32_t channel, int32_t row, uint64_t frame);
// An instrument's index in the song being played, or -1 for one of no song
// or of another.
int32_t player_instrument_index(const Player& player, const Instrument* instrument);

}  // namespace qev
