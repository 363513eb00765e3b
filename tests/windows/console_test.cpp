// The device mode's keyboard on Windows when standard input is not a console:
// every byte is a key press, and the end of the input means no key will come.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "app/console_windows.h"

using namespace qev;

namespace {

// Puts a handle in place of standard input for the keyboard opened while
// this lives.
struct StdinSwap {
  HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  explicit StdinSwap(HANDLE h) { SetStdHandle(STD_INPUT_HANDLE, h); }
  ~StdinSwap() { SetStdHandle(STD_INPUT_HANDLE, saved); }
};

void write_byte(HANDLE h) {
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "x", 1, &n, nullptr));
  ASSERT_EQ(n, 1u);
}

TEST(ConsoleKeyboard, PipeBytesAreKeysAndItsEndMeansNoMore) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  StdinSwap swap(read_end);
  ConsoleKeyboard* k = console_keyboard_open();
  ASSERT_NE(k, nullptr);

  EXPECT_FALSE(console_keyboard_wait(k, 10));
  write_byte(write_end);
  write_byte(write_end);
  EXPECT_TRUE(console_keyboard_wait(k, 2000));
  EXPECT_TRUE(console_keyboard_wait(k, 2000));  // one press per byte
  EXPECT_FALSE(console_keyboard_wait(k, 10));

  CloseHandle(write_end);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(console_keyboard_wait(k, 10));
  console_keyboard_close(k);
  CloseHandle(read_end);
}

TEST(ConsoleKeyboard, ClosingWhileTheReaderWaitsDoesNotBlock) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  StdinSwap swap(read_end);
  ConsoleKeyboard* k = console_keyboard_open();
  EXPECT_FALSE(console_keyboard_wait(k, 10));
  console_keyboard_close(k);  // returns although no byte and no end came
  CloseHandle(write_end);
}

TEST(ConsoleKeyboard, FileAndNullInput) {
  char dir[MAX_PATH] = {};
  char path[MAX_PATH] = {};
  ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
  ASSERT_NE(GetTempFileNameA(dir, "qev", 0, path), 0u);
  {
    std::FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("a", f);
    std::fclose(f);
  }
  struct Case {
    const char* name;
    bool key_first;
  };
  const Case cases[] = {{path, true}, {"NUL", false}};
  for (const Case& c : cases) {
    HANDLE h = CreateFileA(c.name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.name;
    StdinSwap swap(h);
    ConsoleKeyboard* k = console_keyboard_open();
    // A byte comes at once; the end of the input too.
    EXPECT_EQ(console_keyboard_wait(k, c.key_first ? 2000 : 50), c.key_first) << c.name;
    EXPECT_FALSE(console_keyboard_wait(k, 10)) << c.name;
    console_keyboard_close(k);
    CloseHandle(h);
  }
  DeleteFileA(path);
}

}  // namespace
#endif
