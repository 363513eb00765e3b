// Fuzz target for the song text reader, in both its forms. Whatever the
// text, the reader must not crash, must stay within its memory budget and
// time, and must keep its promises: a text it accepts has no error lines and
// writes back to a text, plain or compact, that reads to the same song file; a text it refuses gives between one and
// the limit of "FILE:LINE:COLUMN: message" lines and an empty song.
//
// fuzz-sources: format
// fuzz-cflags: -DQEV_LOAD_BUDGET_MIB=4
// fuzz-seed-sources: tools/songgen/generator.cpp
// fuzz-corpus: docs
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/song.h"
#include "format/song_text.h"
#include "format/wave.h"

namespace {

// One small WAV file is there; every other name is missing.
bool fake_file(void*, const std::string& name, std::vector<uint8_t>& bytes, std::string& error) {
  static const uint8_t kWav[] = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                 1,   0,   2,   0,   0x22, 0x56, 0, 0, 0x88, 0x58, 1, 0, 4, 0, 16, 0,
                                 'd', 'a', 't', 'a', 4,   0,   0,   0,   0x10, 0x20, 0xF0, 0xE0};
  if (name != "a.wav") {
    error = "no such file";
    return false;
  }
  bytes.assign(kWav, kWav + sizeof kWav);
  return true;
}

void fail(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

void free_song(qev::Song& song) {
  for (qev::WaveEntry& w : song.waves) qev::wave_free_data(w);
  qev::song_free_contents(song);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qev::SongTextSource source;
  source.read_file = fake_file;
  auto song = std::make_unique<qev::Song>();
  std::vector<std::string> errors;
  const bool ok = qev::song_text_read(reinterpret_cast<const char*>(data), size, source, *song, errors);
  if (!ok) {
    if (errors.empty() || errors.size() > qev::SONG_TEXT_MAX_ERRORS + 1) fail("error count");
    for (const std::string& e : errors) {
      // The text is "song"; an error inside the one file it can include
      // names that file.
      if ((e.compare(0, 5, "song:") != 0 && e.compare(0, 6, "a.wav:") != 0) || e.find('\n') != std::string::npos) {
        fail("error line form");
      }
    }
    if (song->instrument_count != 0 || song->pattern_count != 0 || !song->patterns.empty()) fail("song not emptied");
    return 0;
  }
  if (!errors.empty()) fail("errors on success");
  const std::vector<uint8_t> bytes = qev::song_write(*song);
  const std::string text = qev::song_text_write(*song);
  free_song(*song);
  auto again = std::make_unique<qev::Song>();
  if (!qev::song_text_read(text.data(), text.size(), qev::SongTextSource{}, *again, errors)) {
    std::fprintf(stderr, "%s\n", errors.empty() ? "" : errors[0].c_str());
    fail("the written text does not read back");
  }
  if (qev::song_write(*again) != bytes) fail("the written text reads back to another song");
  // The compact form reads back to the same song too.
  const std::string compact = qev::song_text_write_compact(*again);
  free_song(*again);
  auto third = std::make_unique<qev::Song>();
  if (!qev::song_text_read(compact.data(), compact.size(), qev::SongTextSource{}, *third, errors)) {
    std::fprintf(stderr, "%s\n", errors.empty() ? "" : errors[0].c_str());
    fail("the compact text does not read back");
  }
  if (qev::song_write(*third) != bytes) fail("the compact text reads back to another song");
  free_song(*third);
  return 0;
}
