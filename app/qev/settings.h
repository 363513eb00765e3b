// What qev play remembers between runs: the listener's volume, whether the
// song repeats for ever and the view's form, in a small text file of its own
// (one "name = value" a line, '#' comments).
#pragma once

#include <string>

namespace qev {

struct PlaySettings {
  int volume = 100;  // percent, 0 to 200
  bool repeat = false;
  bool compact = false;  // the view's compact form
};

bool operator==(const PlaySettings& a, const PlaySettings& b);

// The settings file: DIR/qev/config under sys::config_directory(), or "".
std::string settings_path();

// Reads the settings in text into out. False when a line is not a setting
// this program knows with a value it takes: error then says which line and
// why, and out is left as it was.
bool settings_parse(const std::string& text, PlaySettings& out, std::string& error);
std::string settings_text(const PlaySettings& settings);

// The settings in the file at path, or the defaults when there is none. A
// file that cannot be read or is malformed gives the defaults and, in
// warning, what is wrong with it; usable is then false, and the file is to
// be left alone for its owner to put right.
PlaySettings settings_load(const std::string& path, std::string& warning, bool& usable);
// Writes the settings to path (its folders made as needed), through a file
// beside it that takes its place; false with the reason in error.
bool settings_save(const std::string& path, const PlaySettings& settings, std::string& error);

}  // namespace qev
