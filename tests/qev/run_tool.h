// Running the built programs as processes in the tests: temporary
// directories, files in and out, and a program's exit code and output.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kQev = std::string(QEV_BINARY_DIR) + "/qev";
const std::string kQevplay = std::string(QEV_BINARY_DIR) + "/qevplay";
const std::string kSonggen = std::string(QEV_BINARY_DIR) + "/tools/songgen";

using Bytes = std::vector<uint8_t>;

inline Bytes slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline std::string slurp_text(const std::string& path) {
  Bytes b = slurp(path);
  return {b.begin(), b.end()};
}

inline void spit(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t u32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// A fresh directory per test, so that leftovers of a failed run show.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/qev-tool-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
  }
};

struct Proc {
  int code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string stdin_path = "/dev/null";
  long file_size_limit = -1;  // bytes, for provoking a failed write
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  bool as_nobody = false;  // run as user and group 65534 when started as root
  std::string stdout_path;  // standard output goes here instead (a terminal)
};

// A program started with the given arguments, no shell in between, its
// standard output and error going to files.
struct Started {
  pid_t pid = -1;
  std::unique_ptr<TempDir> io = std::make_unique<TempDir>();
};

inline Started start_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  Started s;
  const std::string out_path = *s.io / "stdout", err_path = *s.io / "stderr";
  // qev play remembers settings in the user's folder: a test program has a
  // folder of its own, empty, unless the test gives one.
  const std::string config_path = *s.io / "config";
  s.pid = fork();
  if (s.pid == 0) {
    int in = open(options.stdin_path.c_str(), O_RDWR);
    if (in < 0) in = open(options.stdin_path.c_str(), O_RDONLY);
    int out = options.stdout_path.empty() ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                          : open(options.stdout_path.c_str(), O_RDWR | O_NOCTTY);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    setenv("XDG_CONFIG_HOME", config_path.c_str(), 1);
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (options.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return s;
}

// Waits for the program; a death by signal gives code 128 + the signal.
inline Proc finish_program(Started& s) {
  int status = 0;
  waitpid(s.pid, &status, 0);
  Proc r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  r.out = slurp_text(*s.io / "stdout");
  r.err = slurp_text(*s.io / "stderr");
  return r;
}

inline Proc run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {}) {
  Started s = start_program(program, args, options);
  return finish_program(s);
}

inline Proc run_qev(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(kQev, args, options);
}

// An ALSA configuration whose default device is the given PCM definition.
inline RunOptions with_alsa_device(const TempDir& dir, const std::string& pcm, const std::string& stdin_path) {
  const std::string conf = dir / "alsa.conf";
  const std::string text = "pcm.!default {\n" + pcm + "\n}\n";
  spit(conf, Bytes(text.begin(), text.end()));
  RunOptions options;
  options.stdin_path = stdin_path;
  options.env = {{"ALSA_CONFIG_PATH", conf}};
  return options;
}

inline size_t count_lines(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace
