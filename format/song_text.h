// Songs as text: a readable, editable form of the whole song model that a
// person can write in any editor and a script can generate. The writer turns
// a Song into that text; the reader builds a Song from it and reports every
// mistake it finds (up to a limit) as "FILE:LINE:COLUMN: message" lines.
// docs/song-text.md describes the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/model.h"

namespace qev {

// Most error lines one read reports; past it the reader stops.
inline constexpr size_t SONG_TEXT_MAX_ERRORS = 20;

// Fetches the bytes of a file that the text names (a wave's "file"), relative
// to the text itself. False with a reason in error when it cannot.
using SongTextFileFn = bool (*)(void* user, const std::string& name, std::vector<uint8_t>& bytes,
                                std::string& error);

struct SongTextSource {
  std::string file_name = "song";      // how errors name the text
  SongTextFileFn read_file = nullptr;  // none: a wave's "file" and "include" are errors
  void* user = nullptr;
  // Where warnings go ("FILE:LINE:COLUMN: warning: message"): values the
  // engine reads only in part, references that point nowhere in the first
  // form. None: they are counted only.
  std::vector<std::string>* warnings = nullptr;
  bool warnings_as_errors = false;
  // Filled with the names of the files that "include" lines read, as given.
  std::vector<std::string>* included = nullptr;
};

// Builds a song from text into a default-constructed Song. True when the text
// has no error; otherwise false with the error lines in errors and the song
// emptied again.
bool song_text_read(const char* text, size_t size, const SongTextSource& source, Song& song,
                    std::vector<std::string>& errors);

// Reads the text file at path; wave files and included texts are taken from
// beside it. warnings, werror and included as in SongTextSource.
bool song_text_read_path(const char* path, Song& song, std::vector<std::string>& errors,
                         std::vector<std::string>* warnings = nullptr, bool warnings_as_errors = false,
                         std::vector<std::string>* included = nullptr);

// The text of a song: every field of the model, defaults left out, samples
// written into the text.
std::string song_text_write(const Song& song);

// The same in the compact form: patterns and instruments named, a run of
// placements of one pattern written once with its count. Reading it gives
// the same song.
std::string song_text_write_compact(const Song& song);

// Fills a wave entry's samples and rate from a WAV file image: 8- or 16-bit
// integer PCM, mono or stereo (mixed to mono). False with the reason in
// error (the entry untouched) for anything else.
bool wave_from_wav(const uint8_t* bytes, size_t size, WaveEntry& entry, std::string& error);

}  // namespace qev
