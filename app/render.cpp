#include "app/render.h"

namespace qev {

bool render_song(Player* player, uint16_t song_length, WavWriter& wav, const RenderOptions& options) {
  static uint8_t block[RENDER_BLOCK_BYTES];
  const int32_t limit = static_cast<int32_t>(song_length) - 1;
  int32_t previous = 0;
  uint64_t blocks = 0;
  for (;;) {
    int32_t position = player_get_position(player);
    if (options.stop_position != nullptr) *options.stop_position = position;
    // Stop at the last row, or when the song has wrapped to its loop point
    // between two queries.
    if (position >= limit || position < previous) {
      if (options.stop != nullptr) *options.stop = position >= limit ? RenderStop::LastRow : RenderStop::Wrapped;
      break;
    }
    // Or once the song is over: a skip that takes it back to the loop point
    // on every row keeps the position where it is, and a loop shorter than
    // a block can go round between two queries without ever showing a
    // position below the one before.
    if (player_passes(player) > 0 || player_song_over(player)) {
      if (options.stop != nullptr) *options.stop = RenderStop::SongOver;
      break;
    }
    if (options.max_blocks != 0 && blocks >= options.max_blocks) {
      if (options.stop != nullptr) *options.stop = RenderStop::BlockLimit;
      break;
    }
    player_fill(player, block, RENDER_BLOCK_BYTES);
    if (!wav_write(wav, block, RENDER_BLOCK_BYTES)) return false;
    ++blocks;
    if (options.progress) options.progress(player_get_position(player));
    previous = position;
  }
  return true;
}

}  // namespace qev
