// The golden corpus: the built-in song and a set of generated songs, each
// rendered and hashed. Any change to what the engine computes changes a hash.
// A changed song is named with the first block and channel that moved, from
// the trace recorded beside its hash. To accept a deliberate change, run with
// QEV_GOLDEN_UPDATE=1 and review the diff of hashes.txt and traces/.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/embedded_song.h"
#include "common/wide.h"
#include "format/song.h"
#include "music/lfo.h"
#include "music/random.h"
#include "player/player.h"
#include "tools/songgen/generator.h"

using namespace qev;

namespace {

const std::string kHashFile = std::string(QEV_SOURCE_DIR) + "/tests/golden/hashes.txt";
// One trace per song, written with the hashes.
const std::string kTraceDir = std::string(QEV_SOURCE_DIR) + "/tests/golden/traces";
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

// Where a song stands after each block: what a changed song is traced by.
// Each line: block, position, tick, the block's own hash, then level and
// pitch of each of the song's channels.
using Trace = std::vector<std::string>;

std::string trace_line(int block, Player* player, uint64_t block_hash, int32_t channels) {
  int32_t levels[ENGINE_CHANNELS] = {};
  int32_t pitches[ENGINE_CHANNELS] = {};
  int32_t position = 0;
  MusicStatus status;
  status.position = &position;
  status.levels = levels;
  status.pitches = pitches;
  music_get_status(player->music, status);
  char head[96];
  std::snprintf(head, sizeof head, "%d %d %d %016llx", block, position, player->music.tick,
                static_cast<unsigned long long>(block_hash));
  std::ostringstream line;
  line << head;
  for (int32_t c = 0; c < channels && c < ENGINE_CHANNELS; ++c) line << ' ' << levels[c] << '/' << pitches[c];
  return line.str();
}

struct Render {
  uint64_t hash = 0;
  Trace trace;
};

// Renders like the front end's file mode: whole blocks until the last row, a
// wrap or the song's end, at most max_blocks of them (0 = no limit).
Render render_song(Chain& chain, const void* image, uint32_t size, int max_blocks, bool fit_echoes) {
  Render out;
  Player* player = player_create(44100);
  if (fit_echoes) player_fit_echoes(player);
  player->music.random = chain.random;
  music_build_lfo_tables(player->music.lfo, player->music.random);
  Song* song = player_load_song_memory(player, image, size);
  EXPECT_NE(song, nullptr);
  if (song == nullptr) {
    player_free(player);
    return out;
  }
  player_play(player, song, 0);
  const int32_t limit = static_cast<int32_t>(player_song_length(song)) - 1;
  static uint8_t block[kBlockBytes];
  Hash hash;
  int32_t previous = 0;
  for (int blocks = 0; max_blocks == 0 || blocks < max_blocks; ++blocks) {
    int32_t position = player_get_position(player);
    if (position >= limit || position < previous) break;
    if (player_passes(player) > 0 || player_song_over(player)) break;
    player_fill(player, block, kBlockBytes);
    hash.add(block, kBlockBytes);
    Hash own;
    own.add(block, kBlockBytes);
    out.trace.push_back(trace_line(blocks, player, own.h, song->channel_count));
    previous = position;
  }
  chain.random = player->music.random;
  player_free(player);
  player_free_song(song);
  out.hash = hash.h;
  return out;
}

std::map<std::string, uint64_t> read_hashes() {
  std::map<std::string, uint64_t> hashes;
  std::ifstream f(kHashFile);
  std::string name, value;
  while (f >> name >> value) hashes[name] = std::strtoull(value.c_str(), nullptr, 16);
  return hashes;
}

std::string trace_path(const std::string& name) { return kTraceDir + "/" + name + ".txt"; }

Trace read_trace(const std::string& name) {
  Trace trace;
  std::ifstream f(trace_path(name));
  for (std::string line; std::getline(f, line);) trace.push_back(line);
  return trace;
}

void write_trace(const std::string& name, const Trace& trace) {
  std::ofstream f(trace_path(name));
  for (const std::string& line : trace) f << line << "\n";
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Where a render first parts from its recorded trace: the block whose own
// hash moved, and the first block where a channel's level or pitch moved.
std::string first_difference(const Trace& expected, const Trace& actual) {
  constexpr size_t kChannelsFrom = 4;  // block, position, tick, hash
  std::ostringstream where;
  bool moved = false;
  for (size_t b = 0; b < expected.size() && b < actual.size(); ++b) {
    const std::vector<std::string> e = fields(expected[b]);
    const std::vector<std::string> a = fields(actual[b]);
    if (!moved && e != a) {
      moved = true;
      where << "first moved in block " << b << " (recorded: " << expected[b] << "; now: " << actual[b] << ")";
    }
    for (size_t c = kChannelsFrom; c < e.size() && c < a.size(); ++c) {
      if (e[c] != a[c]) {
        where << "; first channel to move: " << c - kChannelsFrom << " in block " << b;
        return where.str();
      }
    }
  }
  if (moved) {
    where << "; no channel's level or pitch moved";
  } else if (expected.size() != actual.size()) {
    where << "renders " << actual.size() << " blocks, recorded " << expected.size();
  } else {
    where << (expected.empty() ? "no trace recorded" : "same trace, other audio within a block");
  }
  return where.str();
}

using Corpus = std::map<std::string, Render>;

// Renders the corpus in order: the built-in song, then the generated songs.
Corpus render_corpus(bool fit_echoes = false) {
  Chain chain;
  Corpus actual;
  actual["builtin"] = render_song(chain, embedded_song, embedded_song_size, 0, fit_echoes);
  for (int seed = 1; seed <= kGeneratedSongs; ++seed) {
    Song song;
    songgen_make(song, static_cast<uint64_t>(seed));
    std::vector<uint8_t> image = song_write(song);
    char name[32];
    std::snprintf(name, sizeof name, "gen-%03d", seed);
    actual[name] =
        render_song(chain, image.data(), static_cast<uint32_t>(image.size()), kBlocksPerGeneratedSong, fit_echoes);
  }
  return actual;
}

void expect_corpus(const Corpus& actual) {
  const std::map<std::string, uint64_t> expected = read_hashes();
  ASSERT_FALSE(expected.empty()) << "no hashes in " << kHashFile;
  for (const auto& [name, render] : actual) {
    auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << name << " has no golden hash";
    if (it->second != render.hash) {
      ADD_FAILURE() << name << " renders differently: " << first_difference(read_trace(name), render.trace);
    }
  }
}

}  // namespace

// The baseline copies of the loops that have wide-vector copies compute the
// same words: the corpus renders alike with the wide copies off.
TEST(GoldenCorpus, BaselineVectorsRenderAlike) {
  wide_set_vectors(false);
  const Corpus actual = render_corpus();
  wide_set_vectors(true);
  expect_corpus(actual);
}

// Players that keep only the echo history their song's taps reach (as the
// programs' renders do) sound the same.
TEST(GoldenCorpus, EchoesFittedToTheTapsRenderAlike) {
  expect_corpus(render_corpus(true));
}

TEST(GoldenCorpus, RendersAreUnchanged) {
  const Corpus actual = render_corpus();

  if (std::getenv("QEV_GOLDEN_UPDATE") != nullptr) {
    std::ofstream f(kHashFile);
    for (const auto& [name, render] : actual) {
      char line[64];
      std::snprintf(line, sizeof line, "%s %016llx\n", name.c_str(), static_cast<unsigned long long>(render.hash));
      f << line;
      write_trace(name, render.trace);
    }
    GTEST_SKIP() << "hashes written to " << kHashFile << ", traces to " << kTraceDir;
  }
  expect_corpus(actual);
}
