// The words the song text uses for flag bits, commands and program codes,
// shared by its reader and writer so that the two can never disagree.
#pragma once

#include <cstdint>
#include <string>

namespace qev {

struct TextFlagName {
  const char* name;
  uint32_t bit;
};

struct TextFlagSet {
  const TextFlagName* names;
  int count;
};

extern const TextFlagSet TEXT_SONG_FLAGS;
extern const TextFlagSet TEXT_INST_FLAGS;
extern const TextFlagSet TEXT_SYNTH_FLAGS;
extern const TextFlagSet TEXT_FM_FLAGS;
extern const TextFlagSet TEXT_BUS_FLAGS;
extern const TextFlagSet TEXT_WAVE_FLAGS;

// A command with its name, the bits its parameter occupies and the value of
// the other bits.
struct TextCommandName {
  const char* name;
  uint16_t code;
  uint16_t param_mask;  // 0xFF, 0x0F (extended) or 0xFFF
};

extern const TextCommandName TEXT_COMMANDS[];
extern const int TEXT_COMMAND_COUNT;

// "C-4", "C#4", "C-10": note n is octave n / 12.
std::string text_note_name(uint32_t note);
// The flag words of value, unnamed bits as one hexadecimal number; "none"
// for 0.
std::string text_flag_words(const TextFlagSet& set, uint32_t value);
// A command word as name and hexadecimal parameter, or "$XXXX" when no name
// covers it.
std::string text_command_words(uint16_t command);

}  // namespace qev
