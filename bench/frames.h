// Every benchmark counts the frames it rendered, so that its items per
// second are frames per second: ns per frame is 1e9 / that rate, and the
// factor over real time is the rate / 44,100.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace qev {

inline void report_frames(benchmark::State& state, int64_t frames) { state.SetItemsProcessed(frames); }

}  // namespace qev
