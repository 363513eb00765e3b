// Writes the seed corpus of the player fuzz targets: the built-in song,
// generated songs of several sizes, and the hand-built songs at the edges of
// what the player must survive (player_songs.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/song.h"
#include "format/song_text.h"
#include "format/wave.h"
#include "tests/fuzz/player_songs.h"
#include "tools/songgen/generator.h"

using namespace qev;

namespace {

void save(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir + "/seed-" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  {
    // The built-in song, from its text beside this file's folder.
    std::string root = __FILE__;
    root.erase(root.rfind("tests/fuzz/"));
    Song song;
    std::vector<std::string> errors;
    if (!song_text_read_path((root + "app/song/lantern-circuit.qevt").c_str(), song, errors)) {
      std::fprintf(stderr, "the built-in song: %s\n", errors.empty() ? "?" : errors[0].c_str());
      return 1;
    }
    save(dir, "builtin", song_write(song));
    for (WaveEntry& w : song.waves) wave_free_data(w);
    song_free_contents(song);
  }
  // Small songs first: the fuzzer mutates them fastest.
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    Song song;
    SongGenOptions options;
    options.max_channels = seed % 4 == 0 ? 32 : static_cast<int32_t>(1 + seed % 8);
    options.max_rows = static_cast<int32_t>(8 << (seed % 5));
    songgen_make(song, seed, options);
    save(dir, "gen-" + std::to_string(seed), song_write(song));
  }
  for (const fuzz::WorstCase& c : fuzz::worst_cases()) {
    Song song;
    c.build(song);
    save(dir, std::string("edge-") + c.name, song_write(song));
  }
  return 0;
}
