// Fuzz target that plays its input as a song from row 0, as the front end
// does, and renders a bounded number of frames (see player_check.h). Most
// mutations change the song's records rather than its bytes
// (player_mutator.h).
//
// fuzz-sources: common player format music synth fx output output/posix
// fuzz-cflags: -DQEV_LOAD_BUDGET_MIB=8
// fuzz-ldflags: -ldl -pthread
// fuzz-no-cmp-trace: synth fx
// fuzz-seeds: player_seeds
// fuzz-seed-sources: tools/songgen/generator.cpp
// fuzz-corpus: tests/regressions/player
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/player_alloc.h"
#include "tests/fuzz/player_check.h"
#include "tests/fuzz/player_mutator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* broken = qev::fuzz::player_check_play(data, size)) {
    std::fprintf(stderr, "broken promise: %s\n", broken);
    std::abort();
  }
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  return qev::fuzz::mutate_song_bytes(data, size, max_size, seed, 0);
}
