// The file-mode render loop: whole 32,768-byte blocks until the position
// reaches the last row or wraps to the loop point.
#pragma once

#include <cstdint>
#include <functional>

#include "app/wav_writer.h"
#include "player/player.h"

namespace qev {

inline constexpr uint32_t RENDER_BLOCK_BYTES = 32768;

struct RenderOptions {
  uint64_t max_blocks = 0;  // 0 = no limit
  // Called after every block with the position reached.
  std::function<void(int32_t position)> progress;
};

// Renders a started song into an open WAV file; false when a write failed
// (the writer's error says what).
bool render_song(Player* player, uint16_t song_length, WavWriter& wav, const RenderOptions& options = {});

}  // namespace qev
