// The song container: reading every stored version into the model, and
// writing the current version.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "format/load_report.h"
#include "format/model.h"
#include "format/stream.h"

namespace qev {

inline constexpr uint8_t SONG_VERSION = 27;

// Reads a song into a default-constructed Song; 1 on success, 0 on a wrong
// magic or an unsupported version (the song is then left untouched).
// With a report, a song that loads is also checked for input that ends
// early or runs on after it; the bytes after the song are then consumed.
int song_read(ByteStream* stream, Song& song, WaveEntry* waves, LoadReport* report = nullptr);
int song_load_path(const char* path, Song& song, WaveEntry* waves, LoadReport* report = nullptr);
int song_load_file(std::FILE* file, Song& song, WaveEntry* waves, LoadReport* report = nullptr);
void song_free_contents(Song& song);
// Reads the header of a version-v song (after the magic and the version
// byte): counts, sequence lengths, speeds, flags and title. Returns the
// channel count as stored; the sequence lengths of channels past the 32 the
// model holds go into dropped_length (224 entries).
uint8_t song_read_header(uint32_t version, ByteStream* stream, Song& song, uint16_t* dropped_length);

// Writes the song as a current-version container, wave data packed.
std::vector<uint8_t> song_write(const Song& song);

}  // namespace qev
