// The song clock: frames since row 0 in a straight render of the song from
// its first row, and exact seeks along it. A seek by frame puts the player
// where that straight render stands after so many frames: it restores the
// nearest checkpoint of the whole player state at or before the frame and
// renders on from there, without output, to the frame. Checkpoints are taken
// on the way, so that later seeks have one nearby.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "music/music.h"
#include "synth/engine.h"

namespace qev {

struct Player;

// Everything a render changes, at one frame of the straight render. The
// host's settings (volume, oversampling, mute and solo, pause, repeats) are
// not part of it: they stay as the host set them.
struct PlayerCheckpoint {
  uint64_t frame = 0;
  std::vector<SynthChannel> channels;
  int32_t channel_count = 0;
  TickCallback tick_callback = nullptr;
  void* tick_user_data = nullptr;
  uint32_t samples_per_tick = 0;
  uint32_t tick_countdown = 0;
  uint64_t sample_counter = 0;
  std::array<FxBus, ENGINE_BUSES> buses{};
  // The buses' delay lines; empty where the line held nothing but zeros
  // (the start of a song on a fresh or restarted player). Of a reverb's
  // ring only the frames its audible taps reach back to: the rest is never
  // read while the song plays (its taps are set once, by the play).
  std::array<int32_t, ENGINE_BUSES> reverb_reach{};
  std::array<std::vector<int32_t>, ENGINE_BUSES> reverb_lines;
  std::array<std::vector<int32_t>, ENGINE_BUSES> chorus_lines;
  MusicState music;
  // Playback writes the pace into the song it plays.
  uint8_t speed1 = 0;
  uint8_t speed2 = 0;
  uint8_t rate = 0;
  uint8_t over = 0;
  uint32_t ends_at_play = 0;
  size_t bytes = 0;
};

// Most memory one player's checkpoints take; beyond it every other one is
// dropped and they are taken half as often.
inline constexpr size_t PLAYER_CHECKPOINT_BUDGET = size_t{16} << 20;

struct PlayerClock {
  // The song clock reads base + (engine.sample_counter - mark): every frame
  // the engine renders for the song counts, whichever path rendered it.
  uint64_t base = 0;
  uint64_t mark = 0;
  // The live state lies on the straight render from row 0 (a play from row
  // 0 or a seek by frame put it there, and nothing since took it off).
  bool on_path = false;
  // The clock when the current pass began (0 in the first).
  uint64_t pass_start = 0;
  // Frames between two checkpoints; doubled when the budget is full.
  uint64_t spacing = 0;
  size_t bytes = 0;
  // Sorted by frame; the first is the start of the song, taken by the play.
  std::vector<PlayerCheckpoint> checkpoints;
};

// Called by a play under the engine lock, once the song is set up: the
// start of the straight render becomes the first checkpoint. A play from
// another row is off the path; its clock is set by the caller.
void player_clock_start(Player* player, uint16_t start_position);
// As player_clock_start, with the first checkpoint captured into `spare`
// (one record, its channel list with room for every engine channel: then
// nothing is allocated), and the checkpoints the clock held handed back in
// `spare`, to be freed where freeing may take its time. silent_buses: the
// effect buses' delay lines are fresh, all zeros, and need not be read.
void player_clock_start_with(Player* player, uint16_t start_position, std::vector<PlayerCheckpoint>& spare,
                             bool silent_buses);
// The live state has left the straight render (a row seek, a live note, a
// change of the host's settings that the checkpoints taken later depend
// on): later checkpoints are dropped, and the first one takes the host's
// settings as they are now.
void player_clock_leave_path(Player* player);
// Puts the clock at frame, without moving the song.
void player_clock_set(Player* player, uint64_t frame);
// Called by the tick in which a pass ends.
void player_clock_pass_ended(Player* player);
// Where row first starts in the straight render's current pass: the song's
// timing at the pace it was played with, from the start of the pass.
uint64_t player_clock_row_frame(Player* player, uint16_t row);

// The song clock, frames since row 0.
uint64_t player_frame(Player* player);
// How many times the song has gone round since the play (0 in its first
// pass): runs off its last row back to the loop point, or to its end.
int32_t player_passes(Player* player);
// Moves the player to `frame` of the straight render from row 0 under the
// current repeat count. False without a song (or without the start of one to
// go from); true otherwise, with the player over when the song ends before
// that frame (then the clock stands at the end).
bool player_seek_frame(Player* player, uint64_t frame);

}  // namespace qev
