#include <cstring>

#include "format/song.h"

namespace qev {

// Placeholder reader: accepts the magic and the version and reads nothing else.
int song_read(ByteStream* stream, Song& song, WaveEntry*) {
  char magic[9] = {};
  stream_read(stream, magic, 1, 8);
  if (std::strcmp(magic, "qev!song") != 0) return 0;
  uint8_t version = 0xFF;
  stream_read(stream, &version, 1, 1);
  if (version > SONG_VERSION) return 0;
  song.rate = 50;
  song.channel_count = 1;
  return 1;
}

int song_load_path(const char* path, Song& song, WaveEntry* waves) {
  ByteStream* s = stream_open_path(path);
  if (s == nullptr) return 0;
  int r = song_read(s, song, waves);
  stream_close(s);
  return r;
}

int song_load_file(std::FILE* file, Song& song, WaveEntry* waves) {
  ByteStream* s = stream_open_file(file, 0);
  if (s == nullptr) return 0;
  int r = song_read(s, song, waves);
  stream_close(s);
  return r;
}

void song_free_contents(Song& song) {
  song.instruments.clear();
  for (auto& seq : song.sequences) seq.clear();
  song.patterns.clear();
  song.wave_names.clear();
}

std::vector<uint8_t> song_write(const Song&) { return {}; }

}  // namespace qev
