/*
 * Reads a song from song text (a name ending in .qevt) or from a song file, empties its sequences
 * and patterns, turns it into one silent channel going round a single row, and writes it back out
 * as a song image.
 */
#include "plugins/lv2/instrument_song.h"

#include <cstring>
#include <memory>

#include "format/song.h"
#include "format/song_text.h"
#include "format/wave.h"

namespace qev {

std::vector<uint8_t> lv2_instrument_song(const char* path, std::string& error) {
  auto song = std::make_unique<Song>();
  const size_t n = std::strlen(path);
  bool loaded = false;
  if (n > 5 && std::strcmp(path + n - 5, ".qevt") == 0) {
    std::vector<std::string> errors;
    loaded = song_text_read_path(path, *song, errors);
    if (!loaded) error = errors.empty() ? "cannot read the song text" : errors.front();
  } else {
    loaded = song_load_path(path, *song, song->waves.data()) != 0;
    if (!loaded) error = "cannot load a song from it";
  }
  std::vector<uint8_t> image;
  if (loaded) {
    for (auto& sequence : song->sequences) sequence.clear();
    song->sequence_length.fill(0);
    song->patterns.clear();
    song->pattern_count = 0;
    // One row with loop point 0 and the no-loop flag cleared keeps the song going for ever.
    song->song_length = 1;
    song->loop_point = 0;
    song->flags &= ~(SONG_NO_LOOP | SONG_MULTIPLEX);
    song->channel_count = 1;
    song->channel_volume.fill(128);
    song->channel_pan.fill(0);
    image = song_write(*song);
    if (image.empty()) error = "its samples cannot be stored";
  }
  // Runs whether or not loading or writing worked, releasing the song's samples and contents.
  for (WaveEntry& w : song->waves) wave_free_data(w);
  song_free_contents(*song);
  return image;
}

}  // namespace qev
