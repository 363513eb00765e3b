// The songs a play command names: song files, directories of songs and
// playlists (.m3u, .m3u8), expanded in order into the song files to play.
#pragma once

#include <string>
#include <vector>

namespace qev {

struct PlaylistProblem {
  std::string path;
  std::string reason;
};

// A directory gives its .qev files in name order (not its subdirectories);
// a playlist the songs on its lines: '#' lines are comments, blank lines are
// skipped, relative paths are taken from the playlist's directory, and a
// line naming a directory or another playlist is expanded in its place (up
// to 8 deep, so that playlists naming each other end). Anything else is a
// song file as it is. What cannot be read is noted in problems and left out.
std::vector<std::string> expand_songs(const std::vector<std::string>& words, std::vector<PlaylistProblem>& problems);

bool is_playlist_path(const std::string& path);

}  // namespace qev
