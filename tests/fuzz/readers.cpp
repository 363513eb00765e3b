// Fuzz target over everything that reads stored bytes: the song container,
// the instrument and effect-settings records, bare bodies and wave entries
// of any version, and the packed wave codec (see readers_check.h).
//
// fuzz-sources: format
// fuzz-cflags: -DQEV_LOAD_BUDGET_MIB=4
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/readers_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* broken = qev::fuzz::readers_check_input(data, size)) {
    std::fprintf(stderr, "broken promise: %s\n", broken);
    std::abort();
  }
  return 0;
}
