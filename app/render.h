// The file-mode render loop: whole 32,768-byte blocks until the position
// reaches the last row or wraps to the loop point, or the song is over.
#pragma once

#include <cstdint>
#include <functional>

#include "app/wav_writer.h"
#include "player/player.h"

namespace qev {

inline constexpr uint32_t RENDER_BLOCK_BYTES = 32768;

// Why a render ended.
enum class RenderStop : uint8_t {
  LastRow,     // the position reached the song's last row
  Wrapped,     // the position went back: the song looped
  BlockLimit,  // max_blocks were written
  SongOver,    // the sequencer ran off the last row: back to the loop point, or the end
};

struct RenderOptions {
  uint64_t max_blocks = 0;  // 0 = no limit
  // Called after every block with the position reached.
  std::function<void(int32_t position)> progress;
  // When given, set to why the render ended and the position it saw last.
  RenderStop* stop = nullptr;
  int32_t* stop_position = nullptr;
};

// Renders a started song into an open WAV file; false when a write failed
// (the writer's error says what).
bool render_song(Player* player, uint16_t song_length, WavWriter& wav, const RenderOptions& options = {});

}  // namespace qev
