// Every kind of generated song through a player: the fill, which renders the
// frames between two ticks as runs worked out ahead, stores what mixing and
// updating one frame at a time stores, tick for tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/song.h"
#include "player/player.h"
#include "synth/mix_frame.h"
#include "tools/songgen/generator.h"

namespace qev::test {
namespace {

// The fill's loop without its runs: the tick before the frame when the
// countdown runs out, then one frame mixed and the voices updated. Returns
// the frames rendered (fewer when the song ends).
uint32_t fill_frame_by_frame(SynthEngine& e, int16_t* out, uint32_t frames) {
  for (uint32_t f = 0; f < frames; ++f) {
    if (e.tick_callback != nullptr) {
      const uint32_t c = e.tick_countdown;
      e.tick_countdown = c - 1;
      if (c == 0) {
        e.tick_countdown = e.samples_per_tick - 1;
        if (e.tick_callback(e.tick_user_data) == 0) return f;
      }
    }
    const StereoFrame s = synth_mix_sample(e);
    out[2 * f] = synth_store_sample(s.left, 0);
    out[2 * f + 1] = synth_store_sample(s.right, 0);
    synth_update_voices(e);
    e.sample_counter += 1;
  }
  return frames;
}

struct Loaded {
  Player* player = nullptr;
  Song* song = nullptr;
  Loaded(const std::vector<uint8_t>& image) {
    player = player_create(44100);
    song = player_load_song_memory(player, image.data(), static_cast<uint32_t>(image.size()));
    if (song != nullptr) player_play(player, song, 0);
  }
  ~Loaded() {
    player_free(player);
    player_free_song(song);
  }
};

TEST(FillKinds, EveryKindRendersAsOneFrameAtATime) {
  constexpr uint32_t kFrames = 12000;
  // Uneven fills, so that runs end at buffer ends as well as at ticks.
  const uint32_t sizes[] = {1, 4095, 333, 2048, 5523};
  for (int32_t kind = 0; kind < SONG_KIND_COUNT; ++kind) {
    for (const int32_t channels : {3, 8, 32}) {
      for (const uint64_t seed : {5u, 9u}) {
        SongGenOptions options;
        options.kind = static_cast<SongKind>(kind);
        options.max_channels = channels;
        Song generated;
        songgen_make(generated, seed, options);
        const std::vector<uint8_t> image = song_write(generated);
        const std::string name = std::string(songgen_kind_name(options.kind)) + " " + std::to_string(channels) +
                                 " channels, seed " + std::to_string(seed);
        Loaded runs(image), frames(image);
        ASSERT_NE(runs.song, nullptr) << name;
        ASSERT_NE(frames.song, nullptr) << name;

        std::vector<int16_t> got(2 * kFrames, 0);
        uint32_t at = 0;
        for (const uint32_t n : sizes) {
          const int32_t done = player_fill(runs.player, got.data() + 2 * at, 4 * n);
          at += static_cast<uint32_t>(done);
          if (static_cast<uint32_t>(done) < n) break;
        }
        std::vector<int16_t> want(2 * kFrames, 0);
        const uint32_t rendered = fill_frame_by_frame(frames.player->engine, want.data(), kFrames);
        ASSERT_EQ(at, rendered) << name;
        for (uint32_t f = 0; f < rendered; ++f) {
          ASSERT_EQ(got[2 * f], want[2 * f]) << name << ", frame " << f;
          ASSERT_EQ(got[2 * f + 1], want[2 * f + 1]) << name << ", frame " << f;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qev::test
