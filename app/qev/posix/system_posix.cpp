// The POSIX side of the tool: termios for the keyboard, poll for waiting,
// O_EXCL for temporary files and rename for putting a finished file in place.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/qev/system.h"

namespace qev::sys {
namespace {

// State that the signal handler reads: plain data written before the
// handler can see it.
struct termios g_saved_termios;
volatile sig_atomic_t g_termios_saved = 0;
// Files to remove on a signal, one slot each; a slot's path is written
// before it is marked set, and the handler reads only set slots.
constexpr int kInterruptSlots = 64;
char g_interrupt_path[kInterruptSlots][4096];
volatile sig_atomic_t g_interrupt_path_set[kInterruptSlots] = {};
std::mutex g_interrupt_lock;
volatile sig_atomic_t g_screen_on = 0;
constexpr char kScreenOn[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kScreenOff[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
// The width of the status line on standard error, 0 when none is shown.
volatile sig_atomic_t g_status_width = 0;
// The terminal's key-input settings, put back when a stopped play goes on.
struct termios g_key_termios;
bool g_handlers_installed = false;
bool g_input_ended = false;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void write_all(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, bytes, n);
    if (w <= 0) return;
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

// Blanks a status line and puts the terminal and screen as they were.
void restore_terminal() {
  if (g_status_width > 0) {
    static const char kSpaces[64] = "                                                               ";
    write_all(STDERR_FILENO, "\r", 1);
    for (sig_atomic_t left = g_status_width; left > 0; left -= 63) {
      write_all(STDERR_FILENO, kSpaces, static_cast<size_t>(left < 63 ? left : 63));
    }
    write_all(STDERR_FILENO, "\r", 1);
  }
  if (g_termios_saved != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  if (g_screen_on != 0) write_all(STDOUT_FILENO, kScreenOff, sizeof kScreenOff - 1);
}

// Ctrl-Z: the shell gets its terminal back while the program is stopped,
// and on fg the key input and the view come back (the view redraws itself
// whole at its next update).
void on_stop(int) {
  const int saved_errno = errno;
  restore_terminal();
  signal(SIGTSTP, SIG_DFL);
  // The handler runs with the signal blocked: let the stop through now.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Here the process has been continued.
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTSTP, &sa, nullptr);
  if (g_termios_saved != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_key_termios);
  if (g_screen_on != 0) write_all(STDOUT_FILENO, kScreenOn, sizeof kScreenOn - 1);
  errno = saved_errno;
}

// Puts the terminal back and removes a half-written file, then lets the
// signal do what it would have done.
void on_signal(int sig) {
  restore_terminal();
  for (int i = 0; i < kInterruptSlots; ++i) {
    if (g_interrupt_path_set[i] != 0) unlink(g_interrupt_path[i]);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void install_handlers() {
  if (g_handlers_installed) return;
  g_handlers_installed = true;
  for (int sig : kSignals) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // A signal the caller chose to ignore stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  struct sigaction old {};
  sigaction(SIGTSTP, nullptr, &old);
  if (old.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stop, nullptr);
}

int fd_of(StdStream s) {
  switch (s) {
    case StdStream::In: return STDIN_FILENO;
    case StdStream::Out: return STDOUT_FILENO;
    case StdStream::Err: return STDERR_FILENO;
  }
  return -1;
}

}  // namespace

bool is_terminal(StdStream stream) { return isatty(fd_of(stream)) == 1; }

int terminal_columns() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void keyboard_begin() {
  g_input_ended = false;
  install_handlers();
  if (isatty(STDIN_FILENO) != 1) return;
  struct termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  g_saved_termios = t;
  g_termios_saved = 1;
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  g_key_termios = t;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

int keyboard_wait(int timeout_ms) {
  if (g_input_ended) {
    poll(nullptr, 0, timeout_ms);
    return KEY_NONE;
  }
  struct pollfd p {};
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return KEY_NONE;
  if ((p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return KEY_NONE;
  unsigned char byte = 0;
  ssize_t n = read(STDIN_FILENO, &byte, 1);
  if (n == 1) return byte;
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return KEY_NONE;
  // End of input (or an input that cannot be read): no key will come.
  g_input_ended = true;
  return KEY_EOF;
}

void keyboard_end() {
  if (g_termios_saved != 0) {
    // A key may have sent more than one byte (an arrow key does): none of it
    // is meant for the shell.
    tcflush(STDIN_FILENO, TCIFLUSH);
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    g_termios_saved = 0;
  }
}

PathType path_type(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return PathType::Missing;
  if (S_ISREG(st.st_mode)) return PathType::Regular;
  if (S_ISDIR(st.st_mode)) return PathType::Directory;
  return PathType::Other;
}

bool list_directory(const std::string& path, std::vector<std::string>& names, std::string& error) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return true;
}

bool make_directories(const std::string& path, std::string& error) {
  // Each directory along the path, from the top; those that exist stay.
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
      error = std::strerror(errno);
      return false;
    }
    if (end == std::string::npos) break;
  }
  if (path_type(path) != PathType::Directory) {
    error = std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string write_refusal(const std::string& path) {
  if (access(path.c_str(), W_OK) == 0) return "";
  return errno == ENOENT ? "" : std::strerror(errno);
}

void binary_stdout() {}

bool output_terminal_size(int& columns, int& rows) {
  struct winsize ws {};
  if (isatty(STDOUT_FILENO) != 1 || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return false;
  columns = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

void status_line_width(int columns) {
  install_handlers();
  g_status_width = columns;
}

void screen_begin() {
  install_handlers();
  std::fflush(stdout);
  g_screen_on = 1;
  std::fputs(kScreenOn, stdout);
  std::fflush(stdout);
}

void screen_end() {
  if (g_screen_on == 0) return;
  std::fputs(kScreenOff, stdout);
  std::fflush(stdout);
  g_screen_on = 0;
}

std::string link_target(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string target = resolved;
  std::free(resolved);
  return target;
}

bool create_temp_beside(const std::string& path, std::string& temp, std::string& error) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".part-%ld-%u", static_cast<long>(getpid()), counter++);
    std::string candidate = path + suffix;
    // The permissions a plain create would give, so that the finished file
    // looks as if written in place.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      close(fd);
      temp = candidate;
      return true;
    }
    if (errno != EEXIST) {
      error = std::strerror(errno);
      return false;
    }
  }
  error = "no free temporary name";
  return false;
}

bool replace_file(const std::string& from, const std::string& to, std::string& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = std::strerror(errno);
  return false;
}

void remove_file(const std::string& path) { unlink(path.c_str()); }

int remove_on_interrupt(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_interrupt_lock);
  install_handlers();
  if (path.size() >= sizeof g_interrupt_path[0]) return -1;
  for (int i = 0; i < kInterruptSlots; ++i) {
    if (g_interrupt_path_set[i] != 0) continue;
    std::memcpy(g_interrupt_path[i], path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_interrupt_path_set[i] = 1;
    return i;
  }
  return -1;
}

void forget_on_interrupt(int slot) {
  if (slot < 0 || slot >= kInterruptSlots) return;
  std::lock_guard<std::mutex> guard(g_interrupt_lock);
  g_interrupt_path_set[slot] = 0;
}

std::string config_directory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  return "";
}

std::string error_text(int error_number) { return std::strerror(error_number); }

}  // namespace qev::sys
