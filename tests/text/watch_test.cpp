// qev watch in a terminal of tmux's, over a sound device that takes the
// audio at once: an edit goes on at the row reached, a mistake shows while
// the last good version plays on, and --render writes the file again after
// each save.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

const std::string kQev = std::string(QEV_BINARY_DIR) + "/qev";

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& text) {
  // Written beside and moved into place, as editors save.
  std::ofstream(path + ".new", std::ios::binary) << text;
  std::rename((path + ".new").c_str(), path.c_str());
}

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// A long song: the device of the test takes the audio as fast as it comes,
// so the rows run faster than they would be heard.
std::string song_text(const std::string& note, const std::string& extra = "", int passes = 1000) {
  return "qev-song-text 2\ntitle \"watched\"\nchannels 1\nspeed 2\nrate 10\n"
         "instrument \"tone\" synth pulse sustain 20\n"
         "pattern a rows 64\n  melody \"tone\" " + note + ":8 -:56\nend\n" + extra +
         "section s\n  0 a x" + std::to_string(passes) + "\nend\n";
}

struct Tmux {
  std::string dir;
  std::string socket = "qev-watch-" + std::to_string(getpid());
  Tmux() {
    char tmpl[] = "/tmp/qev-watch-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Tmux() {
    tmux("kill-server");
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) {
    }
  }
  std::string tmux(const std::string& args) { return output_of("tmux -L " + socket + " " + args + " 2>/dev/null"); }
  std::string screen() { return tmux("capture-pane -p -t 0"); }
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // The row the view shows, or -1.
  int row() {
    const std::string s = screen();
    const size_t at = s.find("row ");
    return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 4);
  }
};

TEST(TextWatch, AnEditGoesOnAtTheRowAndAMistakeKeepsTheSongPlaying) {
  if (std::system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tmux";
  Tmux t;
  const std::string conf = t.dir + "/alsa.conf";
  std::ofstream(conf) << "pcm.!default {\ntype file\nslave.pcm { type null }\nfile \"" + t.dir +
                             "/capture.raw\"\nformat \"raw\"\n}\n";
  const std::string song = t.dir + "/song.qevt";
  spit(song, song_text("c4"));
  const std::string command = "ALSA_CONFIG_PATH=" + conf + " " + kQev + " watch " + song + "; sleep 60";
  t.tmux("new-session -d -x 100 -y 24 '" + command + "'");
  ASSERT_TRUE(t.wait_for("qev watch")) << t.screen();
  ASSERT_TRUE(t.wait_for("C-4")) << t.screen();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int before = t.row();
  ASSERT_GT(before, 0) << t.screen();

  // An edit: the new note shows, the reload is counted, the row goes on.
  spit(song, song_text("e4"));
  ASSERT_TRUE(t.wait_for("reloads 1")) << t.screen();
  EXPECT_TRUE(t.wait_for("E-4")) << t.screen();
  const int after = t.row();
  EXPECT_GE(after, before) << "the song started again instead of going on\n" << t.screen();

  // A mistake: shown with its position, and the last good version plays on.
  spit(song, song_text("e4", "pattern b rows 4\n  0 C-4 \"tnoe\"\nend\n"));
  ASSERT_TRUE(t.wait_for("has mistakes")) << t.screen();
  EXPECT_TRUE(t.wait_for("song.qevt:11:9: no instrument is named 'tnoe'")) << t.screen();
  const int first = t.row();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_NE(t.row(), first) << "the last good version stopped\n" << t.screen();
  EXPECT_TRUE(t.wait_for("reloads 1"));

  // Mended: reloaded again.
  spit(song, song_text("g4"));
  EXPECT_TRUE(t.wait_for("reloads 2")) << t.screen();
  EXPECT_TRUE(t.wait_for("G-4")) << t.screen();
  t.tmux("send-keys -t 0 q");
}

TEST(TextWatch, RenderWritesTheFileAgainAfterEachSave) {
  const std::string dir = output_of("mktemp -d /tmp/qev-watch-render-XXXXXX");
  const std::string d = dir.substr(0, dir.find('\n'));
  const std::string song = d + "/song.qevt", wav = d + "/song.wav";
  spit(song, song_text("c4", "", 1));
  // The loop runs until it is ended; input that has ended does not end it.
  const std::string command = kQev + " watch " + song + " --render " + wav + " </dev/null >" + d + "/out 2>&1 & echo $!";
  const int pid = std::atoi(output_of(command).c_str());
  auto wait_for = [&](const std::string& file, const std::string& text) {
    for (int i = 0; i < 400; ++i) {
      if (slurp(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  };
  ASSERT_TRUE(wait_for(d + "/out", "Wrote")) << slurp(d + "/out");
  const std::string first = slurp(wav);
  EXPECT_EQ(first.substr(0, 4), "RIFF");
  spit(song, song_text("e4", "", 1));
  EXPECT_TRUE(wait_for(d + "/out", "Wrote " + wav + ".\nWrote")) << slurp(d + "/out");
  for (int i = 0; i < 200 && slurp(wav) == first; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_NE(slurp(wav), first);
  spit(song, song_text("e4", "bogus\n", 1));
  EXPECT_TRUE(wait_for(d + "/out", "unknown keyword 'bogus'")) << slurp(d + "/out");
  if (pid > 0) kill(pid, SIGTERM);
  if (std::system(("rm -rf '" + d + "'").c_str()) != 0) {
  }
}

}  // namespace
#endif  // tmux and the POSIX process calls
