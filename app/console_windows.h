// The keyboard of the device mode on Windows: whether a key has been pressed
// on the console, waiting for one at most a given time.
//
// On a console, a key press is a key going down (modifier keys alone do not
// count), read from the console's input so that it does not reach the shell
// afterwards. When standard input is not a console (a pipe, a file, the null
// device), a byte read from it counts as a key press and its end means that no
// key will come: waiting then only passes the time.
#pragma once

#include <cstdint>

namespace qev {

struct ConsoleKeyboard;

// Starts watching standard input; never fails (without usable input no key
// ever comes).
ConsoleKeyboard* console_keyboard_open();
// Waits up to timeout_ms for a key press; true when one came.
bool console_keyboard_wait(ConsoleKeyboard* keyboard, uint32_t timeout_ms);
// Stops watching. A byte still being waited for on redirected input is left
// to the process's exit.
void console_keyboard_close(ConsoleKeyboard* keyboard);

}  // namespace qev
