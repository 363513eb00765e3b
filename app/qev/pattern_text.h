// Pattern steps as a tracker shows them: note, instrument, volume, and the
// command with its parameter, in fixed-width columns.
#pragma once

#include <string>

#include "format/model.h"

namespace qev {

// Width of one step's text, without a separator.
inline constexpr size_t STEP_TEXT_WIDTH = 14;

// "C-4 01 40 0E12": note (--- none, === release), instrument in hex (..
// keep), volume column in hex (.. none), command word in hex (.... none).
std::string step_text(const PatternStep& step);
// The name of a note number, e.g. 48 "C-4".
std::string note_name(uint8_t note);

// Every pattern of the song with its rows, for reading in a pager.
std::string patterns_text(const Song& song);

}  // namespace qev
