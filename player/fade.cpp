/*
 * Scales the player's output by a gain that ramps linearly from its present value to a target. The
 * start call records the ramp, and apply advances it one step per frame while scaling both stereo
 * samples.
 */
#include "player/fade.h"

#include "player/player.h"

namespace qev {

void player_fade_start(Player& p, uint32_t frames, int32_t volume) {
  PlayerFade& f = p.fade;
  f.from = f.gain;
  // Volume is clamped to 0..128 and scaled by 512, so 64 gives 32768, which is half gain.
  f.to = static_cast<uint32_t>(volume < 0 ? 0 : (volume > 128 ? 128 : volume)) * (PLAYER_FADE_UNITY / 128);
  f.frames = frames;
  f.done = 0;
  if (frames == 0) f.gain = f.to;
}

void player_fade_apply(Player& p, int16_t* out, int32_t* wide, uint32_t n) {
  PlayerFade& f = p.fade;
  // Skipped only at unity with no ramp left; a finished fade to below unity still scales.
  if (f.gain == PLAYER_FADE_UNITY && f.done >= f.frames) return;
  for (uint32_t k = 0; k < n; ++k) {
    if (f.done < f.frames) {
      // The gain of each frame from the ramp's start, so that no rounding
      // piles up over a long fade.
      f.done += 1;
      const int64_t span = static_cast<int64_t>(f.to) - static_cast<int64_t>(f.from);
      // For example, from 65536 to 0 over 4 frames, the gain steps through 49152, 32768, 16384 and
      // 0.
      f.gain = static_cast<uint32_t>(static_cast<int64_t>(f.from) +
                                     span * static_cast<int64_t>(f.done) / static_cast<int64_t>(f.frames));
    }
    const int64_t g = f.gain;
    for (int c = 0; c < 2; ++c) {
      const size_t i = static_cast<size_t>(k) * 2 + static_cast<size_t>(c);
      out[i] = static_cast<int16_t>(static_cast<int64_t>(out[i]) * g / PLAYER_FADE_UNITY);
      if (wide != nullptr) wide[i] = static_cast<int32_t>(static_cast<int64_t>(wide[i]) * g / PLAYER_FADE_UNITY);
    }
  }
}

}  // namespace qev
