// A host's calls on single channels (live notes, mute and solo) from one
// thread while another renders: under ThreadSanitizer a data race fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "format/model.h"
#include "player/channels.h"
#include "player/player.h"
#include "tools/songgen/generator.h"

namespace qev {
namespace {

TEST(HostCalls, ChannelCallsWhileAnotherThreadRenders) {
  Song song;
  SongGenOptions options;
  options.max_channels = 6;
  songgen_make(song, 21, options);
  Player* player = player_create(22050);
  player_play(player, &song, 0);

  std::atomic<bool> done{false};
  std::thread renderer([&] {
    std::vector<int16_t> block(2 * 256);
    for (int b = 0; b < 400; ++b) player_fill(player, block.data(), 4 * 256);
    done = true;
  });
  int32_t channels = 0;
  for (int32_t i = 0; i < 200 || !done; ++i) {
    const int32_t used = player_note_on(player, i % 3 == 0 ? -1 : i % 4, 0, 40 + i % 30, 100);
    if (used >= 0) channels |= 1 << used;
    player_note_off(player, (i + 2) % 4);
    player_channel_free(player, i % 4);
    player_set_mute(player, i % 5, (i & 1) != 0);
    player_set_solo(player, i % 3, (i & 2) != 0);
    player_audible(player);
    std::this_thread::yield();
  }
  renderer.join();
  EXPECT_NE(channels, 0);
  player_free(player);
}

}  // namespace
}  // namespace qev
