#include "app/console_windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <new>

namespace qev {

struct ConsoleKeyboard {
  HANDLE input = nullptr;
  bool console = false;

  // Redirected input: a thread reads it byte by byte, since a pipe cannot be
  // waited on with a time-out.
  HANDLE reader = nullptr;
  HANDLE byte_arrived = nullptr;  // auto-reset: set for each byte and at the end
  volatile LONG pending = 0;      // bytes read and not yet reported
  volatile LONG ended = 0;        // no more bytes will come
};

namespace {

// Keys that only modify others: pressed alone they are not "any key".
bool is_modifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

DWORD WINAPI read_input(LPVOID param) {
  auto& k = *static_cast<ConsoleKeyboard*>(param);
  for (;;) {
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(k.input, &byte, 1, &got, nullptr) || got == 0) break;
    InterlockedIncrement(&k.pending);
    SetEvent(k.byte_arrived);
  }
  InterlockedExchange(&k.ended, 1);
  SetEvent(k.byte_arrived);
  return 0;
}

bool take_pending(ConsoleKeyboard& k) {
  LONG n = k.pending;
  while (n > 0) {
    const LONG seen = InterlockedCompareExchange(&k.pending, n - 1, n);
    if (seen == n) return true;
    n = seen;
  }
  return false;
}

// Reads every input record waiting on the console; true when one of them is
// a key going down.
bool drain_console(ConsoleKeyboard& k) {
  bool pressed = false;
  DWORD count = 0;
  while (GetNumberOfConsoleInputEvents(k.input, &count) && count > 0) {
    INPUT_RECORD records[16];
    DWORD got = 0;
    if (!ReadConsoleInputW(k.input, records, 16, &got) || got == 0) break;
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& r = records[i];
      if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown && !is_modifier(r.Event.KeyEvent.wVirtualKeyCode)) {
        pressed = true;
      }
    }
  }
  return pressed;
}

}  // namespace

ConsoleKeyboard* console_keyboard_open() {
  auto* k = new (std::nothrow) ConsoleKeyboard;
  if (k == nullptr) return nullptr;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) {
    k->ended = 1;
    return k;
  }
  k->input = input;
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) {
    k->console = true;
    return k;
  }
  k->byte_arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (k->byte_arrived != nullptr) k->reader = CreateThread(nullptr, 0, read_input, k, 0, nullptr);
  if (k->reader == nullptr) k->ended = 1;
  return k;
}

bool console_keyboard_wait(ConsoleKeyboard* k, uint32_t timeout_ms) {
  if (k == nullptr) {
    Sleep(timeout_ms);
    return false;
  }
  if (k->console) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
      if (drain_console(*k)) return true;
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      // The console's input handle is signalled while input records wait.
      if (WaitForSingleObject(k->input, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
        return drain_console(*k);
      }
    }
  }
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  for (;;) {
    if (take_pending(*k)) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    const auto left = static_cast<DWORD>(deadline - now);
    if (k->byte_arrived == nullptr || k->ended) {
      Sleep(left);
      return false;
    }
    // The event may still be set from a byte already reported: waking
    // without a byte only means waiting again.
    WaitForSingleObject(k->byte_arrived, left);
  }
}

void console_keyboard_close(ConsoleKeyboard* k) {
  if (k == nullptr) return;
  if (k->reader != nullptr) {
    // The reader may be blocked on input that never comes; if it cannot be
    // stopped, it keeps its record until the process ends.
    if (!k->ended) CancelSynchronousIo(k->reader);
    if (WaitForSingleObject(k->reader, 100) != WAIT_OBJECT_0) return;
    CloseHandle(k->reader);
  }
  if (k->byte_arrived != nullptr) CloseHandle(k->byte_arrived);
  delete k;
}

}  // namespace qev
