// The words the song text uses for flag bits, commands and program codes,
// shared by its reader and writer so that the two can never disagree.
#pragma once

#include <cstdint>
#include <string>

#include "format/model.h"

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

// How a field's value reads in the song text.
enum class TextFieldKind : uint8_t {
  Number,      // a number in low..high
  Flags,       // bits, named by the field's flag set
  Note,        // a note 0..255 ("C-4")
  FilterMode,  // "lowpass", "highpass", "bandpass", or a number
  Source,      // a channel 0..254, or "self" (255)
  Wave,        // a wave entry 0..127, by name where the text has one
};

// A field of an instrument or an effect bus as the song text names and
// writes it: the text writer and the C interface's song data both go by
// these tables, in this order.
template <typename Record>
struct TextField {
  const char* name;
  TextFieldKind kind;
  int32_t low;
  int32_t high;
  const TextFlagSet* flags;  // Flags only
  int32_t (*get)(const Record&);
  // Stores value; false (and nothing stored) when the member's type cannot
  // hold it.
  bool (*set)(Record&, int32_t);
};

extern const TextField<Instrument> TEXT_INSTRUMENT_FIELDS[];
extern const int TEXT_INSTRUMENT_FIELD_COUNT;
extern const TextField<FxSettings> TEXT_BUS_FIELDS[];
extern const int TEXT_BUS_FIELD_COUNT;

// A field's value as the song text writes it (a wave as its number).
std::string text_field_words(TextFieldKind kind, const TextFlagSet* flags, int32_t value);
// An instrument program step as the song text writes it: "END", "NOP",
// "JUMP 3", a command's words, with " +" for a step that runs with the next.
std::string text_program_step_words(uint16_t word);

}  // namespace qev
