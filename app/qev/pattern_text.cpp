/*
 * Turns song patterns into tracker-style text. note_name gives a note number its three-character
 * name, step_text puts one step's note, instrument, volume and command into fixed-width columns
 * using it, and patterns_text lists every pattern with numbered rows of step_text.
 */
#include "app/qev/pattern_text.h"

#include <cstdio>

namespace qev {

std::string note_name(uint8_t note) {
  if (note == NOTE_NONE) return "---";
  if (note == NOTE_RELEASE) return "===";
  static const char* const kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  char buf[8];
  // The note name comes from note % 12 and the octave from note / 12 % 10, so 49 gives "C#4". The
  // % 10 keeps the octave to one digit.
  std::snprintf(buf, sizeof buf, "%s%u", kNames[note % 12], static_cast<unsigned>(note / 12 % 10));
  return buf;
}

std::string step_text(const PatternStep& step) {
  // Each placeholder stays in place when its field is empty, so every step has the same columns.
  char instrument[4] = "..", volume[4] = "..", command[6] = "....";
  if (step.instrument != INSTRUMENT_KEEP) std::snprintf(instrument, sizeof instrument, "%02X", step.instrument);
  if (step.volume != VOLUME_NONE) std::snprintf(volume, sizeof volume, "%02X", step.volume);
  if (step.command != 0) std::snprintf(command, sizeof command, "%04X", step.command);
  return note_name(step.note) + " " + instrument + " " + volume + " " + command;
}

std::string patterns_text(const Song& song) {
  std::string out;
  for (size_t p = 0; p < song.patterns.size(); ++p) {
    const Pattern& pat = song.patterns[p];
    const size_t rows = pat.steps.size();
    // A pattern of one row says "row"; every other count, 0 included, says "rows".
    out += "pattern " + std::to_string(p) + ": " + std::to_string(rows) + (rows == 1 ? " row\n" : " rows\n");
    for (size_t r = 0; r < rows; ++r) {
      char number[32];
      // Row numbers are right-aligned in four columns and followed by two spaces.
      std::snprintf(number, sizeof number, "%4zu  ", r);
      out += number + step_text(pat.steps[r]) + "\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace qev
