// The built-in song rendered whole through the player interface, block by
// block as the front end's file mode does, until the last row or a wrap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>

#include "app/embedded_song.h"
#include "bench/frames.h"
#include "player/player.h"

namespace qev {
namespace {

constexpr uint32_t kBlockBytes = 32768;

void BM_BuiltinSong(benchmark::State& state) {
  static uint8_t block[kBlockBytes];
  int64_t frames = 0;
  std::clock_t cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Player* player = player_create(44100);
    Song* song = player_load_song_memory(player, embedded_song, embedded_song_size);
    if (song == nullptr) {
      state.SkipWithError("the built-in song does not load");
      player_free(player);
      break;
    }
    player_play(player, song, 0);
    const int32_t limit = static_cast<int32_t>(player_song_length(song)) - 1;
    state.ResumeTiming();

    const std::clock_t start = std::clock();
    int32_t previous = 0;
    for (;;) {
      const int32_t position = player_get_position(player);
      if (position >= limit || position < previous) break;
      frames += player_fill(player, block, kBlockBytes);
      previous = position;
    }
    cpu += std::clock() - start;
    benchmark::DoNotOptimize(block);

    state.PauseTiming();
    player_free(player);
    player_free_song(song);
    state.ResumeTiming();
  }
  report_frames(state, frames);
  // The render's own processor time, without the player's set-up, as ns per
  // frame and as the factor over real time at 44,100 Hz.
  const double seconds = static_cast<double>(cpu) / CLOCKS_PER_SEC;
  if (frames > 0 && seconds > 0) {
    state.counters["ns_per_frame"] = seconds * 1e9 / static_cast<double>(frames);
    state.counters["x_realtime"] = static_cast<double>(frames) / 44100.0 / seconds;
  }
}
BENCHMARK(BM_BuiltinSong)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qev

BENCHMARK_MAIN();
