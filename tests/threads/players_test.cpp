// Players in one process share nothing that changes their sound: each owns
// its generator and LFO tables, so two players rendering on two threads give
// exactly what each gives alone. Run under ThreadSanitizer, this also shows
// that they touch no common state.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "format/model.h"
#include "music/music.h"
#include "player/player.h"
#include "tools/songgen/generator.h"

namespace qev {
namespace {

constexpr int kBlocks = 12;
constexpr uint32_t kBlockBytes = 8192;

// A generated song whose vibrato and pulse-width LFOs all read the random
// table.
Song* random_lfo_song(uint64_t seed) {
  auto* song = new Song{};
  SongGenOptions options;
  options.max_channels = 4;
  songgen_make(*song, seed, options);
  for (Instrument& inst : song->instruments) {
    inst.vib_shape = 3;
    inst.pwm_shape = 5;
    inst.vib_depth = 64;
    inst.pwm_depth = 64;
    inst.flags |= INST_VIBRATO;
  }
  // The host's notes hold their channels, so that they soon fill them all
  // (seeds 10 and 12 give four channels).
  Instrument& host = song->instruments[0];
  host.synth_flags |= CHN_ACTIVE | CHN_TRIANGLE;
  host.flags &= ~INST_BUZZ;
  host.attack = 2;
  host.sustain = 31;
  host.volume = 128;
  return song;
}

// Renders the song, and between blocks the host asks for notes on any
// channel: once every channel sounds, the player cuts a random one.
// A generator state other than the player's own changes the channels cut
// (set after the tables are drawn) or the random LFO table as well (set
// before).
struct Reseed {
  uint32_t before_tables = 0;
  uint32_t after_tables = 0;
};

std::vector<uint8_t> render(uint64_t seed, Reseed reseed = {}) {
  Player* player = player_create(22050);
  if (reseed.before_tables != 0) {
    player->music.random.state = reseed.before_tables;
    music_build_lfo_tables(player->music.lfo, player->music.random);
  }
  if (reseed.after_tables != 0) player->music.random.state = reseed.after_tables;
  Song* song = random_lfo_song(seed);
  player_play(player, song, 0);
  std::vector<uint8_t> out(kBlocks * kBlockBytes);
  for (int b = 0; b < kBlocks; ++b) {
    for (int n = 0; n < 3; ++n) {
      music_play_note(player->music, -1, &song->instruments[0], static_cast<uint16_t>((40 + 3 * b + n) * 256), -1);
    }
    player_fill(player, out.data() + b * kBlockBytes, kBlockBytes);
  }
  player_free(player);
  player_free_song(song);
  return out;
}

TEST(Players, TwoOnTwoThreadsRenderAsEachAlone) {
  const std::vector<uint8_t> alone_a = render(10);
  const std::vector<uint8_t> alone_b = render(12);
  // The fixture leans on both uses of the generator: other draws give other
  // sound.
  ASSERT_NE(render(10, Reseed{2, 0}), alone_a);
  ASSERT_NE(render(10, Reseed{0, 2}), alone_a);

  for (int round = 0; round < 2; ++round) {
    std::vector<uint8_t> a, b;
    std::thread first([&] { a = render(10); });
    std::thread second([&] { b = render(12); });
    first.join();
    second.join();
    EXPECT_EQ(a, alone_a) << "round " << round;
    EXPECT_EQ(b, alone_b) << "round " << round;
  }
}

// The record player_get_song_info fills when given none is the calling
// thread's own.
TEST(Players, DefaultSongInfoIsPerThread) {
  Song* mine = random_lfo_song(3);
  player_get_song_info(mine, nullptr);
  const int32_t channels = player_default_song_info().channel_count;
  std::thread other([] {
    Song five;
    five.channel_count = 5;
    player_get_song_info(&five, nullptr);
    EXPECT_EQ(player_default_song_info().channel_count, 5);
  });
  other.join();
  EXPECT_EQ(player_default_song_info().channel_count, channels);
  player_free_song(mine);
}

}  // namespace
}  // namespace qev
