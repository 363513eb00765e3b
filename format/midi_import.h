// A standard MIDI file as a song: each MIDI channel's notes on one or more
// song channels (as many as its chords need), rows on a grid of a chosen
// number of rows per beat, the tempo map as the song's speed and tick rate,
// velocities in the volume column, instruments by program or MIDI channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/midi_file.h"
#include "format/model.h"

namespace qev {

struct MidiImportOptions {
  int32_t rows_per_beat = 0;      // 1..32; 0 picks the smallest of 4, 8, 3, 6, 12, 16 that fits every note
  int32_t rows_per_pattern = 64;  // 1..256
};

// One tempo of the file and how the song plays it.
struct MidiImportTempo {
  uint32_t row = 0;
  uint32_t us_per_beat = 0;
  uint8_t rate = 0;          // ticks per second at the song's speed
  double error_percent = 0;  // how far the song's row length is off, 0 when exact
};

struct MidiImportReport {
  int32_t rows_per_beat = 0;
  uint8_t speed = 0;
  std::vector<MidiImportTempo> tempos;  // the first at row 0
  uint64_t notes = 0;                   // notes placed
  uint64_t moved = 0;                   // notes whose start lay between rows, moved to the nearest
  uint64_t no_channel = 0;              // notes left out: all 32 song channels busy
  uint64_t out_of_range = 0;            // notes below the lowest pattern note or past the last row
  uint64_t missing_instrument = 0;      // notes whose program or channel names no instrument of the song
  uint64_t bends = 0;                   // pitch bend messages in the file
  uint64_t slides = 0;                  // slides written for them
  uint64_t bends_inexact = 0;           // slides that reach the bend only to the nearest step
  uint64_t bends_left_out = 0;          // bend changes on a row whose command was taken, or too large
  int32_t channels = 0;                 // song channels used
};

// Builds the song into `song` (default-constructed). `instruments` (may be
// null) lends its instruments, waves and effect buses; without it every
// program used gets a default instrument. False with the reason in error
// when the file holds no notes or its numbers cannot make a song.
bool midi_to_song(const MidiFile& file, const Song* instruments, const MidiImportOptions& options, Song& song,
                  MidiImportReport& report, std::string& error);

}  // namespace qev
