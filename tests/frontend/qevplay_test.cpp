// Runs the qevplay executable and checks what it writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const std::string kQevplay = std::string(QEV_BINARY_DIR) + "/qevplay";

struct ProcResult {
  // Stays -1 when the process did not exit normally, for example when a signal killed it.
  int code = -1;
  std::string out;
};

// With errors_only, standard error is what is kept and standard output is
// dropped.
ProcResult run(const std::string& args, bool errors_only = false) {
  ProcResult r;
  // Redirections apply left to right: 2>&1 first points standard error at the pipe, then
  // >/dev/null sends only standard output away; otherwise standard error is dropped and standard
  // output is captured.
  std::string cmd = kQevplay + " " + args + (errors_only ? " 2>&1 >/dev/null" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that cannot be opened reads as empty, which the tests use to check that nothing was
  // written.
  return {std::istreambuf_iterator<char>(f), {}};
}

uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  // Little-endian; the top byte is widened to uint32_t before the 24-bit shift so that it never
  // shifts into the sign bit of int.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

std::string temp_dir() {
  char tmpl[] = "/tmp/qevplay-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place and creates the directory; the result is copied into the
  // returned string before tmpl goes out of scope.
  return mkdtemp(tmpl);
}

}  // namespace

TEST(Qevplay, FileModeWritesHeaderWholeBlocksAndPatchedSizes) {
  std::string dir = temp_dir();
  std::string path = dir + "/out.wav";
  ProcResult r = run(path);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "Writing " + path + "...\n");
  std::vector<uint8_t> b = slurp(path);
  ASSERT_GE(b.size(), 44u);
  // The 44-byte header is followed by whole 32768-byte blocks of samples.
  EXPECT_EQ((b.size() - 44) % 32768, 0u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(b, 4), b.size() - 8);
  // Format 1 (PCM), 2 channels, 44100 Hz, byte rate 44100 * 4 = 176400, block size 4 and 16 bits
  // per sample; the RIFF and data sizes must match the final file size.
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(b[20] | (b[21] << 8), 1);
  EXPECT_EQ(b[22] | (b[23] << 8), 2);
  EXPECT_EQ(u32(b, 24), 44100u);
  EXPECT_EQ(u32(b, 28), 176400u);
  EXPECT_EQ(b[32] | (b[33] << 8), 4);
  EXPECT_EQ(b[34] | (b[35] << 8), 16);
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32(b, 40), b.size() - 44);
  std::remove(path.c_str());
}

TEST(Qevplay, WrongArgumentsAreUsageErrorsAndDashDashEndsOptions) {
  std::string dir = temp_dir();
  struct Case {
    std::string args;
    std::string said;
  };
  const Case cases[] = {
      {"--bogus", "qevplay: unknown option '--bogus'\n"},
      {"-x.wav", "qevplay: unknown option '-x.wav'\n"},
      {dir + "/a.wav " + dir + "/b.wav", "qevplay: unexpected argument '" + dir + "/b.wav'\n"},
  };
  for (const Case& c : cases) {
    // Each bad argument exits with 2 and prints its message plus a help hint on standard error.
    ProcResult r = run(c.args, true);
    EXPECT_EQ(r.code, 2) << c.args;
    EXPECT_EQ(r.out, c.said + "Try 'qevplay --help'.\n") << c.args;
  }
  // Nothing was written under any of those names.
  EXPECT_TRUE(slurp(dir + "/a.wav").empty());
  EXPECT_TRUE(slurp("--bogus").empty());

  // After --, a name that starts with a dash is taken as the output path.
  ProcResult r = run("-- " + dir + "/-x.wav");
  EXPECT_EQ(r.code, 0);
  EXPECT_GT(slurp(dir + "/-x.wav").size(), 44u);
  std::remove((dir + "/-x.wav").c_str());
}

TEST(Qevplay, LongPathIsTakenWhole) {
  std::string dir = temp_dir();
  std::string path = dir + "/" + std::string(120, 'x') + ".wav";
  ProcResult r = run(path);
  ASSERT_EQ(r.code, 0);
  EXPECT_FALSE(slurp(path).empty());
  std::remove(path.c_str());
}

TEST(Qevplay, UncreatableOutputFailsWithCode1) {
  ProcResult r = run("/nonexistent-dir/out.wav");
  EXPECT_EQ(r.code, 1);
}

TEST(Qevplay, FullDiskIsReported) {
  // /dev/full opens, but every write to it fails for lack of space, so the failure only shows up
  // while writing.
  if (FILE* f = fopen("/dev/full", "wb")) {
    fclose(f);
  } else {
    GTEST_SKIP() << "no /dev/full";
  }
  ProcResult r = run("/dev/full");
  EXPECT_EQ(r.code, 1);
}

TEST(Qevplay, HelpAndVersionGoToStandardOutput) {
  ProcResult h = run("--help");
  EXPECT_EQ(h.code, 0);
  EXPECT_NE(h.out.find("Usage: qevplay"), std::string::npos);
  ProcResult v = run("--version");
  EXPECT_EQ(v.code, 0);
  // rfind with position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(v.out.rfind("qevplay ", 0), 0u);
}
