#include "app/device_mode.h"

#include <cstdio>

#include "app/device_player.h"
#include "output/output.h"

#ifdef _WIN32
#include "app/console_windows.h"
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace qev {
namespace {

// Between two position queries the main thread waits this long at most for
// a key, so that it sleeps instead of spinning while the writer renders. A
// key or a signal ends the wait at once; only the song's end is seen up to
// this much later. Waits of 10 ms took a fifth of device mode's processor
// time.
constexpr int kKeyWaitMs = 50;

enum class KeyWait { none, key, interrupted };

#ifdef _WIN32

// The console keyboard: a key going down on a console, or a byte of other
// input, whose end means that no key will come.
class Keyboard {
 public:
  Keyboard() : console_(console_keyboard_open()) {}
  ~Keyboard() { console_keyboard_close(console_); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  int signal_number() const { return 0; }
  KeyWait wait(int ms) {
    return console_keyboard_wait(console_, static_cast<uint32_t>(ms)) ? KeyWait::key : KeyWait::none;
  }

 private:
  ConsoleKeyboard* console_;
};

#else

volatile sig_atomic_t g_signal = 0;
// The terminal settings to put back, for the signal handler.
struct termios g_saved_termios;
volatile sig_atomic_t g_termios_saved = 0;

void on_signal(int signo) {
  if (g_termios_saved != 0) tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
  g_signal = signo;
}

// The keyboard while the song plays: a terminal is switched to
// non-canonical, no-echo input so that any key counts at once and leaves no
// trace, and put back however playback ends. Other input counts every byte
// as a key press, and its end means that no key will come.
class Keyboard {
 public:
  Keyboard() {
    g_signal = 0;
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: the wait ends when a signal comes
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &previous_[i]);

    if (isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &g_saved_termios) == 0) {
      g_termios_saved = 1;
      struct termios raw = g_saved_termios;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      terminal_ = true;
    }
  }

  ~Keyboard() {
    if (terminal_) {
      // A key may have sent more than one byte (an arrow key does): none of
      // it is for the shell.
      tcflush(STDIN_FILENO, TCIFLUSH);
      tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
      g_termios_saved = 0;
    }
    for (size_t i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  }

  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  int signal_number() const { return g_signal; }

  KeyWait wait(int ms) {
    if (g_signal != 0) return KeyWait::interrupted;
    if (at_end_) {
      poll(nullptr, 0, ms);
      return g_signal != 0 ? KeyWait::interrupted : KeyWait::none;
    }
    struct pollfd fd {};
    fd.fd = STDIN_FILENO;
    fd.events = POLLIN;
    int ready = poll(&fd, 1, ms);
    if (g_signal != 0) return KeyWait::interrupted;
    if (ready <= 0) return KeyWait::none;
    if ((fd.revents & POLLNVAL) != 0) {
      at_end_ = true;
      return KeyWait::none;
    }
    char c = 0;
    ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got == 1) return KeyWait::key;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return g_signal != 0 ? KeyWait::interrupted : KeyWait::none;
    at_end_ = true;  // end of input, or input that cannot be read
    return KeyWait::none;
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  static constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
  struct sigaction previous_[kSignalCount] {};
  bool terminal_ = false;
  bool at_end_ = false;
};

#endif

}  // namespace

int run_device_mode(Player* player, uint16_t song_length) {
  if (!player_output_running(player)) {
    const char* why = player != nullptr ? output_error(player->engine) : "";
    std::fprintf(stderr, "qevplay: %s\n", why[0] != '\0' ? why : "cannot open the audio device");
    return 1;
  }
  std::printf("Song is now playing.\n\nAny key to stop playing.\n");
  std::fflush(stdout);

  Keyboard keyboard;
  // The last row, not the length: playback ends when the rendering reaches
  // it, or when the position goes backwards (the song has looped).
  const int32_t limit = static_cast<int32_t>(song_length) - 1;
  int32_t previous = 0;
  for (;;) {
    const int32_t position = player_get_position(player);
    if (position >= limit || position < previous) break;
    KeyWait w = keyboard.wait(kKeyWaitMs);
    if (w != KeyWait::none) break;
    previous = position;
  }
  const int signo = keyboard.signal_number();
  return signo != 0 ? 128 + signo : 0;
}

}  // namespace qev
