/*
 * Turns the words of a play command into the ordered list of song files to play. Directories give
 * their sorted .qev regular files, and playlists are read line by line with each line expanded
 * recursively. Songs are appended to one shared output list and failures to one problems list,
 * both in the order they are met. Nesting depth ends cycles.
 */
#include "app/qev/playlist.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "app/qev/system.h"

namespace qev {
namespace {

// Words start at depth 0 and each playlist line adds one, so an entry at depth 9 is reported
// instead of expanded.
constexpr int kMostDepth = 8;

std::string lower(std::string s) {
  // Lowercases only ASCII A-Z, so suffix tests ignore case without depending on the locale.
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The tail must already be lowercase: "Mix.M3U" matches ".m3u".
  return s.size() >= tail.size() && lower(s.substr(s.size() - tail.size())) == tail;
}

bool is_absolute(const std::string& path) {
  // A second character ':' counts as absolute, so "C:song.qev" is kept as written.
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) || (path.size() > 1 && path[1] == ':');
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  // The trailing slash is kept so that base + line joins directly: "a/b.m3u" gives "a/", and a
  // bare name gives "" (the current directory).
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

void expand(const std::string& path, int depth, std::vector<std::string>& out, std::vector<PlaylistProblem>& problems) {
  if (depth > kMostDepth) {
    problems.push_back({path, "playlists nested more than " + std::to_string(kMostDepth) + " deep"});
    return;
  }
  if (sys::path_type(path) == sys::PathType::Directory) {
    std::vector<std::string> names;
    std::string error;
    if (!sys::list_directory(path, names, error)) {
      problems.push_back({path, "cannot read the directory: " + error});
      return;
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = path.back() == '/' || path.back() == '\\' ? path : path + "/";
    for (const std::string& name : names) {
      // Subdirectories and non-regular entries are skipped, so directories are never descended.
      if (ends_with(name, ".qev") && sys::path_type(prefix + name) == sys::PathType::Regular) {
        out.push_back(prefix + name);
      }
    }
    return;
  }
  if (!is_playlist_path(path)) {
    out.push_back(path);
    return;
  }
  // Reset so that a failed fopen that leaves errno unset reports ENOENT rather than a stale error.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    problems.push_back({path, "cannot open: " + sys::error_text(errno != 0 ? errno : ENOENT)});
    return;
  }
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < (size_t{16} << 20)) text.append(chunk, got);
  std::fclose(f);
  // A byte order mark may open an .m3u8.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const std::string base = directory_of(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line.erase(0, start);
    expand(is_absolute(line) ? line : base + line, depth + 1, out, problems);
  }
}

}  // namespace

bool is_playlist_path(const std::string& path) { return ends_with(path, ".m3u") || ends_with(path, ".m3u8"); }

std::vector<std::string> expand_songs(const std::vector<std::string>& words, std::vector<PlaylistProblem>& problems) {
  std::vector<std::string> out;
  // Every word appends to the same two lists, so songs keep the command's order.
  for (const std::string& w : words) expand(w, 0, out, problems);
  return out;
}

}  // namespace qev
