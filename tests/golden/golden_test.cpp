// The golden corpus: the built-in song and a set of generated songs, each
// rendered and hashed. Any change to what the engine computes changes a hash.
// To accept a deliberate change, run with QEV_GOLDEN_UPDATE=1 and review the
// diff of hashes.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "app/embedded_song.h"
#include "format/song.h"
#include "common/wide.h"
#include "music/lfo.h"
#include "music/random.h"
#include "player/player.h"
#include "tools/songgen/generator.h"

using namespace qev;

namespace {

const std::string kHashFile = std::string(QEV_SOURCE_DIR) + "/tests/golden/hashes.txt";
constexpr int kGeneratedSongs = 40;
constexpr int kBlocksPerGeneratedSong = 24;  // about 4.5 s of audio each
constexpr uint32_t kBlockBytes = 32768;

// FNV-1a, 64 bits.
struct Hash {
  uint64_t h = 0xCBF29CE484222325ull;
  void add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  }
};

// The corpus was recorded with one generator running on from song to song.
// Each player now starts its own at 1, so every song's player takes over the
// generator where the previous song's player left it, tables included: the
// recorded hashes stay, and each song still renders as it did.
struct Chain {
  MusicRandom random;
};

// Renders like the front end's file mode: whole blocks until the last row or
// a wrap, at most max_blocks of them (0 = no limit).
uint64_t render_hash(Chain& chain, const void* image, uint32_t size, int max_blocks) {
  Player* player = player_create(44100);
  player->music.random = chain.random;
  music_build_lfo_tables(player->music.lfo, player->music.random);
  Song* song = player_load_song_memory(player, image, size);
  EXPECT_NE(song, nullptr);
  if (song == nullptr) {
    player_free(player);
    return 0;
  }
  player_play(player, song, 0);
  const int32_t limit = static_cast<int32_t>(player_song_length(song)) - 1;
  static uint8_t block[kBlockBytes];
  Hash hash;
  int32_t previous = 0;
  for (int blocks = 0; max_blocks == 0 || blocks < max_blocks; ++blocks) {
    int32_t position = player_get_position(player);
    if (position >= limit || position < previous) break;
    player_fill(player, block, kBlockBytes);
    hash.add(block, kBlockBytes);
    previous = position;
  }
  chain.random = player->music.random;
  player_free(player);
  player_free_song(song);
  return hash.h;
}

std::map<std::string, uint64_t> read_hashes() {
  std::map<std::string, uint64_t> hashes;
  std::ifstream f(kHashFile);
  std::string name, value;
  while (f >> name >> value) hashes[name] = std::strtoull(value.c_str(), nullptr, 16);
  return hashes;
}

// Renders the corpus in order: the built-in song, then the generated songs.
std::map<std::string, uint64_t> render_corpus() {
  Chain chain;
  std::map<std::string, uint64_t> actual;
  actual["builtin"] = render_hash(chain, embedded_song, embedded_song_size, 0);
  for (int seed = 1; seed <= kGeneratedSongs; ++seed) {
    Song song;
    songgen_make(song, static_cast<uint64_t>(seed));
    std::vector<uint8_t> image = song_write(song);
    char name[32];
    std::snprintf(name, sizeof name, "gen-%03d", seed);
    actual[name] = render_hash(chain, image.data(), static_cast<uint32_t>(image.size()), kBlocksPerGeneratedSong);
  }
  return actual;
}

}  // namespace

// The baseline copies of the loops that have wide-vector copies compute the
// same words: the corpus renders alike with the wide copies off.
TEST(GoldenCorpus, BaselineVectorsRenderAlike) {
  const std::map<std::string, uint64_t> expected = read_hashes();
  ASSERT_FALSE(expected.empty()) << "no hashes in " << kHashFile;
  wide_set_vectors(false);
  const std::map<std::string, uint64_t> actual = render_corpus();
  wide_set_vectors(true);
  for (const auto& [name, h] : actual) EXPECT_EQ(expected.at(name), h) << name << " renders differently";
}

TEST(GoldenCorpus, RendersAreUnchanged) {
  const std::map<std::string, uint64_t> actual = render_corpus();

  if (std::getenv("QEV_GOLDEN_UPDATE") != nullptr) {
    std::ofstream f(kHashFile);
    for (const auto& [name, h] : actual) {
      char line[64];
      std::snprintf(line, sizeof line, "%s %016llx\n", name.c_str(), static_cast<unsigned long long>(h));
      f << line;
    }
    GTEST_SKIP() << "hashes written to " << kHashFile;
  }

  std::map<std::string, uint64_t> expected = read_hashes();
  ASSERT_FALSE(expected.empty()) << "no hashes in " << kHashFile;
  for (const auto& [name, h] : actual) {
    auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << name << " has no golden hash";
    EXPECT_EQ(it->second, h) << name << " renders differently";
  }
}
