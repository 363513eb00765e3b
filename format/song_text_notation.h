// The musician's shorthands of the compact song text, as plain functions of
// words: note names with or without an octave, chord names and their close
// voicings, the speed and rate nearest to a tempo, and the nearest known
// word to a misspelt one. The reader turns their results into rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qev {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn
// a into b, counted up to limit + 1.
int text_edit_distance(std::string_view a, std::string_view b, int limit);

// " (did you mean 'x'?)" for the candidate within two edits of word that is
// nearest to it, or "" when none is.
std::string text_suggest(std::string_view word, const std::vector<std::string>& candidates);

// A melody note: a letter a-g (either case), then '#' or 'b', then an
// optional octave. Without an octave the note is the one of its letter
// nearest to previous (a tritone goes up). False when the word is not such a
// note or it falls outside 0..239.
bool text_melody_note(std::string_view word, int previous, int& note);

// A chord name such as "Am", "F", "C#m", "Bb", "Gsus4", "Bdim", "Caug":
// the pitch class of its root (C = 0) and the two further chord tones in
// semitones above the root.
struct TextChord {
  int root = 0;
  int third = 4;
  int fifth = 7;
};
bool text_chord_parse(std::string_view name, TextChord& chord);

// The close voicing of a chord: its lowest tone at or above `floor`, and the
// two chord tones after it, as intervals above that note (high nibble the
// second tone, low nibble the third).
void text_chord_voicing(const TextChord& chord, int floor, uint8_t& note, uint8_t& intervals);

// Semitones that move a riff written in `key` (a pitch class) to the root of
// a chord: the shortest way, -6 .. +5.
int text_chord_offset(const TextChord& chord, int key);

// The speed (ticks per row, 1..31) and rate (ticks per second, 1..255) whose
// tempo with rows_per_beat rows to the beat is nearest to bpm; among equally
// near ones the rate nearest to 50. actual is their tempo.
void text_bpm_pick(double bpm, int rows_per_beat, uint8_t& speed, uint8_t& rate, double& actual);

}  // namespace qev
