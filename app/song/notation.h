// Helpers that let the built-in song be written the way a musician reads it:
// melodies as note text, drums as step grids, harmony as chord names, and
// patterns placed bar by bar on each channel's sequence.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "format/model.h"

namespace qev {

inline constexpr int ROWS_PER_BAR = 16;  // sixteenth notes

// Rows of one pattern while it is being written.
using Rows = std::vector<PatternStep>;

// `bars` bars of empty steps.
Rows song_rows(int bars);

// Note number of a name such as "a4", "c#5" or "bb3" (C4 = 48, A4 = 57 = 440 Hz).
uint8_t song_note(std::string_view name);

// Writes a melody into `rows` from `start_row` on and returns the row after it.
// The text is a list of events separated by blanks or bar lines ('|'):
//   a4:4      the note A4, lasting 4 rows; a length carries over to the
//             following events until another is given
//   ~c5:2     glide from the sounding pitch into C5, without a new attack
//   -:4       nothing new: what sounds goes on sounding
//   ^:2       release the sounding note
// and optional modifiers after commas:
//   v40       volume column 0x40 on the first row (hex)
//   V         vibrato on every row of the note
//   c0E93     command 0x0E93 on the first row (hex)
//   C2101     command 0x2101 on every row of the note
//   i7        instrument 7 instead of the melody's own
int song_melody(Rows& rows, int start_row, uint8_t instrument, std::string_view text);

// One symbol of a step grid.
struct GridHit {
  char symbol;
  uint8_t instrument;
  std::string_view note;
  uint8_t volume;  // VOLUME_NONE for none
  uint16_t command = 0;
};

// Writes a step grid: one character per row, '.' for nothing; blanks and bar
// lines are for the eye only. Every other character must be one of `hits`.
int song_grid(Rows& rows, int start_row, std::string_view grid, std::initializer_list<GridHit> hits);

// Sets the command of one row (which must have none yet).
void song_command(Rows& rows, int row, uint16_t command);

// A chord of the key, as the accompaniment voices play it: the bass riffs are
// written on A and moved by `bass_offset` semitones; the chord instruments
// play `voicing` with the two further notes `intervals` (high nibble, low
// nibble) semitones above it.
struct Chord {
  std::string_view name;
  int8_t bass_offset;
  uint8_t voicing;
  uint8_t intervals;
};

// The chord of a name such as "Am", "F" or "E".
Chord song_chord(std::string_view name);
// The chords of a list such as "Am F C G", one per bar.
std::vector<Chord> song_chords(std::string_view names);

// Adds a pattern to the song, or finds an identical one; returns its index.
uint16_t song_add_pattern(Song& song, const Rows& rows);

// Places a pattern on a channel's sequence at a bar, transposed.
void song_place(Song& song, int channel, int bar, uint16_t pattern, int8_t transpose = 0);

}  // namespace qev
