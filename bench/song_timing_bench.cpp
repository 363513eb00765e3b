// The exact song length against the render it stands for: the walk over the
// ticks is timed, and so is, once, the render of the same songs to their
// end; share_percent is the walk's time as a share of the render's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "app/embedded_song.h"
#include "bench/frames.h"
#include "format/song.h"
#include "player/player.h"
#include "player/song_timing.h"
#include "tools/songgen/generator.h"

namespace qev {
namespace {

using Clock = std::chrono::steady_clock;

struct LoadedSongs {
  std::vector<std::vector<uint8_t>> images;
  std::vector<Song*> songs;
  double render_seconds = 0;
  int64_t frames = 0;
};

// Renders one song through the player to the end of its first pass.
double render_seconds(const std::vector<uint8_t>& image, uint64_t frames) {
  Player* player = player_create(44100);
  Song* song = player_load_song_memory(player, image.data(), static_cast<uint32_t>(image.size()));
  player_play(player, song, 0);
  static uint8_t block[32768];
  const auto start = Clock::now();
  for (uint64_t done = 0; done < frames;) {
    const int32_t got = player_fill(player, block, sizeof block);
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  player_free(player);
  player_free_song(song);
  return seconds;
}

// The built-in song (set 0) or the 40 generated songs of the render corpus
// (set 1), loaded once with the time their renders take.
const LoadedSongs& songs_of(int set) {
  static std::unique_ptr<LoadedSongs> cache[2];
  if (cache[set] != nullptr) return *cache[set];
  auto loaded = std::make_unique<LoadedSongs>();
  if (set == 0) {
    loaded->images.emplace_back(embedded_song, embedded_song + embedded_song_size);
  } else {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
      Song song;
      songgen_make(song, seed);
      loaded->images.push_back(song_write(song));
    }
  }
  for (const std::vector<uint8_t>& image : loaded->images) {
    Song* song = player_load_song_memory(nullptr, image.data(), static_cast<uint32_t>(image.size()));
    SongFrames t;
    song_timing(*song, 44100, 0, t);
    loaded->songs.push_back(song);
    loaded->frames += static_cast<int64_t>(t.pass_frames);
    loaded->render_seconds += render_seconds(image, t.pass_frames);
  }
  cache[set] = std::move(loaded);
  return *cache[set];
}

void BM_SongTiming(benchmark::State& state) {
  const LoadedSongs& set = songs_of(static_cast<int>(state.range(0)));
  int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (const Song* song : set.songs) {
      SongFrames t;
      benchmark::DoNotOptimize(song_timing(*song, 44100, 0, t));
      benchmark::DoNotOptimize(t);
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    frames += set.frames;
  }
  // Items are the song frames measured, so the rate reads as frames of
  // song worked out per second.
  report_frames(state, frames);
  if (set.render_seconds > 0 && state.iterations() > 0) {
    state.counters["share_percent"] =
        100.0 * (seconds / static_cast<double>(state.iterations())) / set.render_seconds;
  }
}
BENCHMARK(BM_SongTiming)->Arg(0)->Arg(1)->ArgName("generated")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qev
