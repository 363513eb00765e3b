// What the tool asks of the operating system: terminals, the keyboard while a
// song plays, and the files beside an output path. Everything here has one
// implementation per platform (posix/ now; a Windows console one can sit
// beside it), so the rest of the tool stays portable.
#pragma once

#include <string>
#include <vector>

namespace qev::sys {

enum class StdStream { In, Out, Err };

bool is_terminal(StdStream stream);
// Columns of the terminal on standard error; 80 when unknown.
int terminal_columns();

// Keyboard while a song plays. keyboard_begin switches a terminal on standard
// input to non-canonical, no-echo input; keyboard_end (and any interrupting
// signal) puts it back as it was.
inline constexpr int KEY_NONE = -1;  // nothing arrived in time
inline constexpr int KEY_EOF = -2;   // input has ended: no key will come
void keyboard_begin();
// Waits up to timeout_ms for one byte of standard input; once input has
// ended it only waits.
int keyboard_wait(int timeout_ms);
void keyboard_end();

enum class PathType { Missing, Regular, Directory, Other };
PathType path_type(const std::string& path);
// The file a symbolic link leads to (the path itself when it is no link, or
// a link to nothing), so that replacing a file does not replace the link.
std::string link_target(const std::string& path);

// The names in a directory (without "." and ".."); false with the reason in
// error.
bool list_directory(const std::string& path, std::vector<std::string>& names, std::string& error);

// Creates the directory and any missing directories above it; false with
// the reason in error.
bool make_directories(const std::string& path, std::string& error);

// Whether two paths name the same existing file (through links, other
// spellings or hard links).
bool same_file(const std::string& a, const std::string& b);
// Empty when this process may write the existing file at path; otherwise
// why not ("Permission denied", "Read-only file system").
std::string write_refusal(const std::string& path);
// Size of the terminal on standard output; false when it is none.
bool output_terminal_size(int& columns, int& rows);
// The full-screen view on standard output: the terminal's other screen,
// cursor hidden. screen_end (and any interrupting signal) puts the screen
// and cursor back.
void screen_begin();
void screen_end();

// The width of the status line shown on standard error (0: none), which
// an interrupting signal blanks.
void status_line_width(int columns);

// Switches standard output to binary (no newline translation), for audio.
void binary_stdout();


// Creates a new empty file in the same directory as path, under a name no
// other file has; false with the reason in error when it cannot.
bool create_temp_beside(const std::string& path, std::string& temp, std::string& error);
// Puts the file `from` in the place of `to`, replacing what was there.
bool replace_file(const std::string& from, const std::string& to, std::string& error);
void remove_file(const std::string& path);

// A file to delete if the process is interrupted by a signal before
// forget_on_interrupt (a half-written render must not stay behind).
// Several files can be pending at once (renders run in parallel); the
// number returned names the one to forget, -1 when none was noted.
int remove_on_interrupt(const std::string& path);
void forget_on_interrupt(int slot);

// Where this user's programs keep their settings: $XDG_CONFIG_HOME when it
// is an absolute path, else ~/.config (on Windows %APPDATA%); "" when there
// is none.
std::string config_directory();

// The text of an operating-system error number.
std::string error_text(int error_number);

}  // namespace qev::sys
