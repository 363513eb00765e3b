// A fade of the player's output: a linear ramp of its gain, frame by frame,
// so that it has no steps to hear. Applied to the rendered frames after the
// mix, so the song itself plays on as without it.
#pragma once

#include <cstdint>

namespace qev {

struct Player;

inline constexpr uint32_t PLAYER_FADE_UNITY = 65536;

struct PlayerFade {
  uint32_t gain = PLAYER_FADE_UNITY;  // now, 65536 = unity
  uint32_t from = PLAYER_FADE_UNITY;
  uint32_t to = PLAYER_FADE_UNITY;
  uint64_t frames = 0;  // length of the ramp
  uint64_t done = 0;    // frames of it rendered
};

// Starts a ramp from the present gain to `volume` (0..128, 128 = unity)
// over `frames` frames (0 = at once). Under the engine lock.
void player_fade_start(Player& player, uint32_t frames, int32_t volume);
// Scales n rendered frames (and their wide values, when given) by the ramp.
void player_fade_apply(Player& player, int16_t* frames, int32_t* wide, uint32_t n);

}  // namespace qev
