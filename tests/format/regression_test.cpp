/*
 * Replays each regular file in the reader-regression directory through readers_check_input, which
 * returns null when every check holds and otherwise text naming the broken one. The directory must
 * exist and yield at least one file, so a moved or empty directory fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/readers_check.h"

// Every input that once made a reader misbehave is kept under
// tests/regressions/readers/ and replayed here.
TEST(ReaderRegressions, StoredInputsKeepEveryPromise) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(QEV_SOURCE_DIR) / "tests" / "regressions" / "readers";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  int replayed = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* broken = qev::fuzz::readers_check_input(bytes.data(), bytes.size());
    EXPECT_EQ(broken, nullptr) << entry.path().filename() << ": " << (broken ? broken : "");
    ++replayed;
  }
  EXPECT_GT(replayed, 0);
}
