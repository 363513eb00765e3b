// The qev decompile and compile commands, run as processes.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/embedded_song.h"
#include "format/song.h"
#include "tests/format/format_test_util.h"

using namespace qev;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kQev = std::string(QEV_BINARY_DIR) + "/qev";

// Reads the whole file in binary mode, so the bytes compare exactly with the embedded song.
Bytes slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Parses bytes into a fresh song with the test loader, and records a failure without stopping the
// test unless the loader returns 1.
std::unique_ptr<Song> load(const Bytes& bytes) {
  auto song = qev::test::fresh_song();
  EXPECT_EQ(qev::test::read_song(bytes, *song), 1);
  return song;
}

struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal.
    char tmpl[] = "/tmp/qev-text-cmd-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    // Removes the whole tree through the shell; a failed removal is ignored.
    if (std::system(("rm -rf '" + path + "'").c_str()) != 0) {
    }
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};


// args are pasted into a shell line, so the paths inside them are single-quoted. stderr is
// redirected to err_file and replaces it on each call. Returns the exit code, or -1 when the
// process did not exit normally.
int run(const std::string& args, const std::string& err_file) {
  const int status = std::system((kQev + " " + args + " 2>'" + err_file + "'").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TextCommands, DecompileEditCompile) {
  TempDir dir;
  const Bytes builtin(embedded_song, embedded_song + embedded_song_size);
  std::ofstream(dir / "b.qev", std::ios::binary).write(reinterpret_cast<const char*>(builtin.data()), builtin.size());
  ASSERT_EQ(run("decompile '" + (dir / "b.qev") + "' '" + (dir / "b.qevt") + "'", dir / "err"), 0);
  ASSERT_EQ(run("compile '" + (dir / "b.qevt") + "' '" + (dir / "c.qev") + "'", dir / "err"), 0);
  EXPECT_TRUE(slurp(dir / "c.qev") == builtin);
  ASSERT_EQ(run("decompile --compact '" + (dir / "b.qev") + "' '" + (dir / "k.qevt") + "'", dir / "err"), 0);
  ASSERT_EQ(run("compile '" + (dir / "k.qevt") + "' '" + (dir / "k.qev") + "'", dir / "err"), 0);
  EXPECT_TRUE(slurp(dir / "k.qev") == builtin);

  // A value the engine reads only in part: a warning, and a file all the
  // same; with --werror no file.
  spit(dir / "w.qevt", "qev-song-text 1\ninstrument 0\n  sustain 40\nend\n");
  ASSERT_EQ(run("compile '" + (dir / "w.qevt") + "' '" + (dir / "w.qev") + "'", dir / "err"), 0);
  const Bytes warned = slurp(dir / "err");
  EXPECT_EQ(std::string(warned.begin(), warned.end()).substr(0, (dir / "w.qevt:3:11: warning: sustain 40").size()),
            dir / "w.qevt:3:11: warning: sustain 40");
  ASSERT_EQ(run("compile --werror '" + (dir / "w.qevt") + "' '" + (dir / "v.qev") + "'", dir / "err"), 1);
  // With --werror the exit code is 1, and a failing stat shows that no output file was written.
  struct stat none;
  EXPECT_NE(stat((dir / "v.qev").c_str(), &none), 0);

  // An edit: a faster song.
  Bytes t = slurp(dir / "b.qevt");
  std::string text(t.begin(), t.end());
  const size_t at = text.find("\nspeed 6\n");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of "\nspeed 6\n". The newlines on both sides make it match only a whole line
  // 'speed 6'.
  text.replace(at, 9, "\nspeed 4\n");
  spit(dir / "b.qevt", text);
  ASSERT_EQ(run("compile '" + (dir / "b.qevt") + "' '" + (dir / "d.qev") + "'", dir / "err"), 0);
  EXPECT_EQ(load(slurp(dir / "d.qev"))->speed1, 4);

  // Mistakes: every line reported, exit code 1, no file.
  spit(dir / "bad.qevt", "qev-song-text 1\nrate 300\nchannels 0\nsequence 2\nend\n");
  EXPECT_EQ(run("compile '" + (dir / "bad.qevt") + "' '" + (dir / "e.qev") + "'", dir / "err"), 1);
  const Bytes err = slurp(dir / "err");
  EXPECT_EQ(std::string(err.begin(), err.end()),
            dir / "bad.qevt:2:6: 300 is out of range 1..255\n" + dir / "bad.qevt:4:10: channel 2 is beyond the song's 0 channels\n");
  struct stat st;
  EXPECT_NE(stat((dir / "e.qev").c_str(), &st), 0);

  // A file that is no song.
  spit(dir / "x.qev", "hello");
  EXPECT_EQ(run("decompile '" + (dir / "x.qev") + "' '" + (dir / "x.qevt") + "'", dir / "err"), 1);
  EXPECT_NE(stat((dir / "x.qevt").c_str(), &st), 0);
  // A wrong number of arguments exits with 2, which is kept apart from the 1 used for bad input
  // files.
  EXPECT_EQ(run("compile only-one", dir / "err"), 2);
  EXPECT_EQ(run("compile '" + (dir / "missing.qevt") + "' '" + (dir / "m.qev") + "'", dir / "err"), 1);
  const Bytes missing = slurp(dir / "err");
  EXPECT_NE(std::string(missing.begin(), missing.end()).find("missing.qevt: cannot open: "), std::string::npos);
}

// docs/reference.md is what qev reference prints: regenerate it with
// qev reference > docs/reference.md when the engine or the texts change.
TEST(TextCommands, TheReferenceIsUpToDate) {
  TempDir dir;
  ASSERT_EQ(run("reference > '" + (dir / "ref.md") + "'", dir / "err"), 0);
  // The printed reference must equal the checked-in docs file byte for byte.
  EXPECT_TRUE(slurp(dir / "ref.md") == slurp(QEV_SOURCE_DIR "/docs/reference.md"))
      << "docs/reference.md drifted: regenerate it with  qev reference > docs/reference.md";
  ASSERT_EQ(run("reference envelope > '" + (dir / "env.md") + "'", dir / "err"), 0);
  const Bytes env = slurp(dir / "env.md");
  // 12 is the length of "## Envelope\n". An unknown topic such as tempo exits with 2.
  EXPECT_EQ(std::string(env.begin(), env.end()).substr(0, 12), "## Envelope\n");
  EXPECT_EQ(run("reference tempo", dir / "err"), 2);
}

}  // namespace
#endif  // the commands run as POSIX processes
