// A song queued to follow the one playing, gapless: at the moment chosen the
// render puts the player back as new and starts the queued song, so that the
// output is the first song's exact render up to that frame and the second's
// fresh render from there. Everything the switch needs (the queued song's
// effect buses and the record of its first checkpoint) is made when the song
// is queued; the switch itself, inside the render, only moves it in.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "format/model.h"
#include "fx/bus.h"
#include "player/clock.h"
#include "synth/engine.h"

namespace qev {

struct Player;

// When the queued song takes over.
inline constexpr uint32_t PLAYER_QUEUE_AT_END = 0;   // the song is over (repeats and all)
inline constexpr uint32_t PLAYER_QUEUE_AT_PASS = 1;  // the pass playing is complete
inline constexpr uint32_t PLAYER_QUEUE_AT_ROW = 2;   // the next row starts

struct PlayerQueue {
  // Owned by the host layer, alive until the switch hands it over.
  Song* song = nullptr;
  WaveEntry* waves = nullptr;
  uint16_t start_row = 0;
  uint32_t when = PLAYER_QUEUE_AT_END;
  bool pending = false;
  // The tick found the moment and ended the fill there; the render switches.
  bool due = false;
  // Where the song clock starts: where start_row first starts in the
  // queued song at the player's rate.
  uint64_t start_frame = 0;
  // Before the switch the queued song's buses, delay lines allocated and
  // silent; after it the buses of the song that played before.
  std::array<FxBus, ENGINE_BUSES> buses{};
  // One checkpoint with room for every engine channel before the switch;
  // after it the checkpoints of the song that played before.
  std::vector<PlayerCheckpoint> checkpoints;
  // Called under the engine lock once the queued song plays, so that the
  // host layer can move its ownership along.
  void (*on_switch)(void* user) = nullptr;
  void* switch_user = nullptr;
};

// What player_queue_take hands back, to free outside the engine lock.
struct PlayerQueueLeftovers {
  std::array<FxBus, ENGINE_BUSES> buses{};
  std::vector<PlayerCheckpoint> checkpoints;
};

// Makes what a switch to `song` needs, outside the engine lock. The song's
// record and its waves must outlive the switch.
void player_queue_prepare(Player* player, PlayerQueue& into, Song* song, WaveEntry* waves, uint16_t start_row,
                          uint32_t when);
// Puts a prepared queue in place of the player's (under the engine lock);
// what the player held (an older queued song's buses, or those of a song
// switched away from) goes to `old`. A player with no song playing, or
// whose song is over, switches at once.
void player_queue_set(Player* player, PlayerQueue& prepared, PlayerQueueLeftovers& old);
// Takes back a queued song that has not started and the leftovers of a past
// switch (under the engine lock); they go to `old`.
void player_queue_take(Player* player, PlayerQueueLeftovers& old);
// Frees what player_queue_take and player_queue_set handed back.
void player_queue_free(PlayerQueueLeftovers& old);

// Inside the tick, before the music moves: true when the queued song
// takes over at this tick instead.
bool player_queue_before_tick(Player& player);
// Inside the tick, after it: true when the queued song takes over at the
// end of this tick (the song is over, or its pass is complete).
bool player_queue_after_tick(Player& player, bool pass_ended);
// In the render, under the engine lock, when the fill stopped for the
// switch (or the song is over with a song queued): starts the queued song.
// Allocates nothing.
void player_queue_switch(Player& player);

// The two halves of a play that the switch shares with it (player.cpp):
// the player's music put back as new, its effect buses left to the caller;
// and the song attached from start_position, the clock left to the caller.
void player_restart_music(Player& player);
void player_start_song(Player& player, Song* song, WaveEntry* waves, uint16_t start_position);

}  // namespace qev
