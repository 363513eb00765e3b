// The cost of an exact seek by frame: processor time per seek to random
// frames of a song, after a first seek to its end has walked it once.
// Reported as counters: first_ms (that first walk), median_ms and max_ms of
// 200 seeks after it, and checkpoint_mb (the checkpoints' memory).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <vector>

#include "app/embedded_song.h"
#include "format/song.h"
#include "player/player.h"
#include "player/song_timing.h"
#include "tools/songgen/generator.h"

namespace qev {
namespace {

double cpu_ms(std::clock_t from, std::clock_t to) { return 1000.0 * static_cast<double>(to - from) / CLOCKS_PER_SEC; }

void seek_costs(benchmark::State& state, const std::vector<uint8_t>& image, int32_t repeats) {
  Song* song = player_load_song_memory(nullptr, image.data(), static_cast<uint32_t>(image.size()));
  SongFrames t;
  if (song == nullptr || !song_timing(*song, 44100, repeats, t)) {
    state.SkipWithError("song did not load or never ends");
    return;
  }
  std::vector<double> costs;
  double first = 0;
  size_t memory = 0;
  for (auto _ : state) {
    Player* player = player_create(44100);
    player_set_repeat(player, repeats);
    player_play(player, song, 0);
    std::clock_t start = std::clock();
    player_seek_frame(player, t.frames - 1);
    first = cpu_ms(start, std::clock());
    std::mt19937_64 random(5);
    costs.clear();
    for (int i = 0; i < 200; ++i) {
      const uint64_t frame = random() % t.frames;
      start = std::clock();
      player_seek_frame(player, frame);
      costs.push_back(cpu_ms(start, std::clock()));
    }
    memory = player->clock.bytes;
    player_free(player);
  }
  std::sort(costs.begin(), costs.end());
  state.counters["song_s"] = static_cast<double>(t.frames) / 44100.0;
  state.counters["first_ms"] = first;
  state.counters["median_ms"] = costs[costs.size() / 2];
  state.counters["max_ms"] = costs.back();
  state.counters["checkpoint_mb"] = static_cast<double>(memory) / (1 << 20);
  player_free_song(song);
}

void BM_SeekBuiltinSong(benchmark::State& state) {
  seek_costs(state, std::vector<uint8_t>(embedded_song, embedded_song + embedded_song_size), 0);
}
BENCHMARK(BM_SeekBuiltinSong)->Iterations(1)->Unit(benchmark::kMillisecond);

// A generated song of every channel busy, gone round its loop until the
// render lasts five minutes.
void BM_SeekFiveMinuteSong(benchmark::State& state) {
  Song song;
  SongGenOptions options;
  options.kind = SongKind::Busy;
  options.max_channels = 16;
  songgen_make(song, 9, options);
  const std::vector<uint8_t> image = song_write(song);
  SongFrames once, twice;
  song_timing(song, 44100, 0, once);
  song_timing(song, 44100, 1, twice);
  const uint64_t loop = twice.frames - once.frames;
  const uint64_t wanted = uint64_t{300} * 44100;
  const auto repeats = static_cast<int32_t>(wanted > once.frames && loop > 0 ? (wanted - once.frames) / loop + 1 : 0);
  seek_costs(state, image, repeats);
}
BENCHMARK(BM_SeekFiveMinuteSong)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qev
