// The Windows side of the tool: the console's input records for the keyboard,
// CREATE_NEW for temporary files and MoveFileEx for putting a finished file
// in place. A console control handler stands in for the POSIX signals.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/qev/system.h"

namespace qev::sys {
namespace {

HANDLE g_input = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;
// Atomic because the console handler reads it on its own thread; g_saved_mode is only valid while
// it is true.
std::atomic<bool> g_mode_saved{false};
bool g_input_ended = false;
bool g_input_is_console = false;
bool g_handler_installed = false;
// Files to remove on Ctrl-C or a close, one slot each.
constexpr int kInterruptSlots = 64;
// Fixed buffers, so the handler reads paths without allocating; a path that does not fit with its
// terminating NUL is refused.
char g_interrupt_path[kInterruptSlots][MAX_PATH * 4];
// A slot's flag is set only after its path is copied, and the handler reads only slots whose flag
// is set.
std::atomic<bool> g_interrupt_path_set[kInterruptSlots];
std::mutex g_interrupt_lock;

// Runs on a thread of its own when Ctrl-C, Ctrl-Break or a close arrives:
// puts the console back and removes a half-written file, then lets the
// default handling end the process.
BOOL WINAPI on_console_event(DWORD) {
  if (g_mode_saved.load()) SetConsoleMode(g_input, g_saved_mode);
  for (int i = 0; i < kInterruptSlots; ++i) {
    if (g_interrupt_path_set[i].load()) DeleteFileA(g_interrupt_path[i]);
  }
  // FALSE passes the event on, so the default handling still ends the process.
  return FALSE;
}

void install_handler() {
  if (g_handler_installed) return;
  g_handler_installed = true;
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

// Trailing line breaks, spaces and periods are trimmed so the text fits after "path: "; without a
// system text it reads like "error 5".
std::string last_error_text(DWORD code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out = n != 0 && text != nullptr ? std::string(text, n) : "error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

int fd_of(StdStream s) {
  switch (s) {
    case StdStream::In: return 0;
    case StdStream::Out: return 1;
    case StdStream::Err: return 2;
  }
  return -1;
}

// One key going down on the console, as the character it types; modifier
// keys alone do not count.
int read_console_key() {
  // Queued mouse, focus and key-up records are read and dropped. A key without a character maps to
  // 0x100 plus its virtual-key code, above every byte value: the up arrow, code 0x26, gives 0x126.
  DWORD pending = 0;
  while (GetNumberOfConsoleInputEvents(g_input, &pending) && pending > 0) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputA(g_input, &record, 1, &got) || got == 0) return KEY_NONE;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const WORD vk = record.Event.KeyEvent.wVirtualKeyCode;
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_CAPITAL || vk == VK_LWIN || vk == VK_RWIN) {
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar);
    return c != 0 ? c : 0x100 + vk;
  }
  return KEY_NONE;
}

}  // namespace

bool is_terminal(StdStream stream) {
  // The NUL device is a character device too; only a console has a mode.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_of(stream)));
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// Width of stderr's visible console window, not of its buffer; 80 when stderr's console cannot be
// asked.
int terminal_columns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  return 80;
}

void keyboard_begin() {
  install_handler();
  g_input_ended = false;
  g_input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  // GetStdHandle may give null when the process has no stdin, so both null and
  // INVALID_HANDLE_VALUE are ruled out.
  g_input_is_console = g_input != INVALID_HANDLE_VALUE && g_input != nullptr && GetConsoleMode(g_input, &mode);
  if (g_input_is_console) {
    g_saved_mode = mode;
    g_mode_saved = true;
    // Line input and echo off, so single keys arrive without Enter and are not printed; keys typed
    // earlier are flushed.
    SetConsoleMode(g_input, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    FlushConsoleInputBuffer(g_input);
  } else if (g_input == INVALID_HANDLE_VALUE || g_input == nullptr || GetFileType(g_input) == FILE_TYPE_CHAR) {
    // No input, or the NUL device: no key will come.
    g_input_ended = true;
  }
}

int keyboard_wait(int timeout_ms) {
  if (g_input_ended) {
    Sleep(static_cast<DWORD>(timeout_ms));
    return KEY_NONE;
  }
  if (g_input_is_console) {
    // The console handle signals for any input record, so a mouse or focus event ends the wait
    // early with KEY_NONE.
    if (WaitForSingleObject(g_input, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return KEY_NONE;
    return read_console_key();
  }
  // Redirected input: a byte read is a key press, its end means no key.
  if (GetFileType(g_input) == FILE_TYPE_PIPE) {
    DWORD available = 0;
    // Peeking keeps ReadFile from blocking past the timeout; a failed peek, as when the writer has
    // closed the pipe, is the end.
    if (!PeekNamedPipe(g_input, nullptr, 0, nullptr, &available, nullptr)) {
      g_input_ended = true;
      return KEY_EOF;
    }
    if (available == 0) {
      Sleep(static_cast<DWORD>(timeout_ms));
      return KEY_NONE;
    }
  }
  unsigned char byte = 0;
  DWORD got = 0;
  if (!ReadFile(g_input, &byte, 1, &got, nullptr) || got == 0) {
    g_input_ended = true;
    return KEY_EOF;
  }
  return byte;
}

void keyboard_end() {
  // exchange restores the mode once, however many times this is called.
  if (g_mode_saved.exchange(false)) SetConsoleMode(g_input, g_saved_mode);
}

// A directory is found by its attributes; otherwise the path is opened without access rights to
// ask its type, so a disk file is Regular and a device or pipe, such as NUL, is Other. An existing
// path that cannot be opened still counts as Regular.
PathType path_type(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return PathType::Directory;
  }
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return attributes == INVALID_FILE_ATTRIBUTES ? PathType::Missing : PathType::Regular;
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK ? PathType::Regular : PathType::Other;
}

std::string link_target(const std::string& path) { return path; }

bool list_directory(const std::string& path, std::vector<std::string>& names, std::string& error) {
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot read the directory";
    return false;
  }
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return true;
}

bool make_directories(const std::string& path, std::string& error) {
  // Creates each prefix ending before a separator, then the whole path. For C:\a\b, "C:" is
  // skipped, then C:\a and C:\a\b are created, and one that exists already is fine. Starting the
  // search at index 1 skips an empty prefix for a leading separator.
  for (size_t end = path.find_first_of("/\\", 1);; end = path.find_first_of("/\\", end + 1)) {
    const std::string part = path.substr(0, end);
    if (!part.empty() && part.back() != ':' && !CreateDirectoryA(part.c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      error = "cannot create the directory";
      return false;
    }
    if (end == std::string::npos) break;
  }
  if (path_type(path) != PathType::Directory) {
    error = "not a directory";
    return false;
  }
  return true;
}

// Same volume serial and file index mean the same file; backup semantics lets directories open
// too. Either path failing to open gives false.
bool same_file(const std::string& a, const std::string& b) {
  auto info = [](const std::string& p, BY_HANDLE_FILE_INFORMATION& out) {
    HANDLE h = CreateFileA(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &out) != 0;
    CloseHandle(h);
    return ok;
  };
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!info(a, ia) || !info(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

// Only the read-only attribute is reported; a missing file gives no refusal.
std::string write_refusal(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return "";
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? "Permission denied" : "";
}

// Binary mode keeps the CRT from turning each \n into \r\n in bytes written to stdout.
void binary_stdout() { _setmode(1, _O_BINARY); }

// The console keeps the plain status line: no full-screen view here.
bool output_terminal_size(int&, int&) { return false; }
void status_line_width(int) {}

void screen_begin() {}
void screen_end() {}

// Names are path plus ".part-PID-N", such as song.wav.part-1234-0, with N from a counter shared by
// all calls. CREATE_NEW fails on an existing file, so none is reused; a taken name moves on to the
// next, any other error stops, and 100 tries are the limit.
bool create_temp_beside(const std::string& path, std::string& temp, std::string& error) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".part-%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                  counter++);
    std::string candidate = path + suffix;
    HANDLE h = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      temp = candidate;
      return true;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = last_error_text(code);
      return false;
    }
  }
  error = "no free temporary name";
  return false;
}

bool replace_file(const std::string& from, const std::string& to, std::string& error) {
  // REPLACE_EXISTING overwrites the target; WRITE_THROUGH returns only once the move is flushed to
  // disk.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error = last_error_text(GetLastError());
  return false;
}

void remove_file(const std::string& path) { DeleteFileA(path.c_str()); }

// Returns the slot for forget_on_interrupt, or -1 when the path is too long or all 64 slots are
// taken. The lock keeps two callers from taking one slot.
int remove_on_interrupt(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_interrupt_lock);
  install_handler();
  if (path.size() >= sizeof g_interrupt_path[0]) return -1;
  for (int i = 0; i < kInterruptSlots; ++i) {
    if (g_interrupt_path_set[i].load()) continue;
    std::memcpy(g_interrupt_path[i], path.c_str(), path.size() + 1);
    g_interrupt_path_set[i] = true;
    return i;
  }
  return -1;
}

void forget_on_interrupt(int slot) {
  // Out-of-range slots, -1 included, are ignored, so a refused registration can be handed back as
  // it is.
  if (slot < 0 || slot >= kInterruptSlots) return;
  std::lock_guard<std::mutex> guard(g_interrupt_lock);
  g_interrupt_path_set[slot] = false;
}

std::string config_directory() {
  const char* app_data = std::getenv("APPDATA");
  return app_data != nullptr ? app_data : "";
}

std::string error_text(int error_number) { return std::strerror(error_number); }

}  // namespace qev::sys
