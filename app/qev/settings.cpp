/*
 * Loads, parses, prints and saves qev play's settings file. settings_load checks that the file can
 * be read, is at most 64 KiB and holds no NUL byte, then passes its text to settings_parse; any
 * failure gives the defaults, a warning and usable set false. settings_parse fills a copy and
 * writes out only when every line is accepted. settings_text prints the settings in the form
 * settings_parse reads back. settings_save writes that text to a new file beside the path and then
 * puts it in the path's place, so a failed save leaves the old file.
 */
#include "app/qev/settings.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/qev/cli.h"
#include "app/qev/system.h"

namespace qev {
namespace {

// A settings file is a few lines; anything much larger is not one.
constexpr size_t kMaxSettingsBytes = 64 * 1024;

// Strips spaces, tabs and carriage returns from both ends, so a line from a file with CRLF endings
// loses its '\r'. For example, "  volume = 80\r" gives "volume = 80", and an all-blank line gives
// "".
std::string trimmed(const std::string& s) {
  const size_t from = s.find_first_not_of(" \t\r");
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(" \t\r") - from + 1);
}

}  // namespace

bool operator==(const PlaySettings& a, const PlaySettings& b) {
  return a.volume == b.volume && a.repeat == b.repeat && a.compact == b.compact;
}

std::string settings_path() {
  const std::string dir = sys::config_directory();
  return dir.empty() ? "" : dir + "/qev/config";
}

bool settings_parse(const std::string& text, PlaySettings& out, std::string& error) {
  // Working on a copy keeps out unchanged when a later line fails; a name given twice takes the
  // value from its last line.
  PlaySettings read = out;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string content = trimmed(line);
    if (content.empty() || content[0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    // Splits at the first '=', so "view = a=b" has the value "a=b", which is then rejected.
    const size_t equals = content.find('=');
    if (equals == std::string::npos) {
      error = where + "'" + content + "' is not 'name = value'";
      return false;
    }
    const std::string name = trimmed(content.substr(0, equals));
    const std::string value = trimmed(content.substr(equals + 1));
    if (name == "volume") {
      const auto n = parse_number(value, 0, 200);
      if (!n) {
        error = where + "volume must be 0 to 200 (percent), not '" + value + "'";
        return false;
      }
      read.volume = static_cast<int>(*n);
    } else if (name == "repeat") {
      if (value != "on" && value != "off") {
        error = where + "repeat must be on or off, not '" + value + "'";
        return false;
      }
      read.repeat = value == "on";
    } else if (name == "view") {
      if (value != "full" && value != "compact") {
        error = where + "view must be full or compact, not '" + value + "'";
        return false;
      }
      read.compact = value == "compact";
    } else {
      error = where + "no setting is called '" + name + "' (volume, repeat, view)";
      return false;
    }
  }
  out = read;
  return true;
}

std::string settings_text(const PlaySettings& settings) {
  return "# qev play keeps its settings here; it rewrites this file when they change.\n"
         "volume = " +
         std::to_string(settings.volume) + "\nrepeat = " + (settings.repeat ? "on" : "off") +
         "\nview = " + (settings.compact ? "compact" : "full") + "\n";
}

PlaySettings settings_load(const std::string& path, std::string& warning, bool& usable) {
  PlaySettings settings;
  usable = true;
  // No path, or no file there yet, is not an error: the defaults are returned with usable still
  // true.
  if (path.empty() || sys::path_type(path) == sys::PathType::Missing) return settings;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::string error;
  // A file that could not be opened leaves the stream failed without end-of-file.
  if (!in && !in.eof()) {
    error = "cannot be read";
  } else if (text.size() > kMaxSettingsBytes) {
    error = "is too large for a settings file";
  } else if (text.find('\0') != std::string::npos) {
    error = "is not text";
  } else {
    // The return value is not needed: on failure error is filled, and that is checked below.
    settings_parse(text, settings, error);
  }
  if (!error.empty()) {
    warning = path + ": " + error + "; its settings are ignored, and the file is left as it is";
    usable = false;
    return PlaySettings{};
  }
  return settings;
}

bool settings_save(const std::string& path, const PlaySettings& settings, std::string& error) {
  const size_t slash = path.find_last_of('/');
  // slash > 0 skips making directories for a path directly under "/", whose parent would be the
  // empty string.
  if (slash != std::string::npos && slash > 0 && !sys::make_directories(path.substr(0, slash), error)) return false;
  std::string temp;
  if (!sys::create_temp_beside(path, temp, error)) return false;
  const std::string text = settings_text(settings);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing before the state check makes write errors show while the temporary file can still
    // be removed; the block closes the stream before the file is moved into place.
    out.flush();
    if (!out) {
      error = "cannot write " + temp;
      sys::remove_file(temp);
      return false;
    }
  }
  if (!sys::replace_file(temp, path, error)) {
    sys::remove_file(temp);
    return false;
  }
  return true;
}

}  // namespace qev
