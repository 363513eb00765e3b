/*
 * Holds the tables that tie the song text's words to model values, and the functions that render
 * stored values as those words. Flag sets pair each word with one bit; the command table pairs a
 * name with a base code and a parameter mask and is searched in order; the instrument and bus
 * field tables give each text word its kind, range, flag set and a getter and setter lambda, so
 * one list serves both reading and writing. text_field_words and text_program_step_words turn a
 * stored number into text by its kind, falling back to decimal or hex for values no word covers.
 */
#include "format/song_text_names.h"

#include <cstdio>
#include <iterator>
#include <limits>

#include "format/model.h"

namespace qev {
namespace {

// Words for Song::flags bits; text_flag_words writes them in this order.
const TextFlagName SONG_FLAG_NAMES[] = {
    {"legacy-fx", SONG_LEGACY_FX},
    {"legacy-crush", SONG_LEGACY_CRUSH},
    {"multiplex", SONG_MULTIPLEX},
    {"no-loop", SONG_NO_LOOP},
};

const TextFlagName INST_FLAG_NAMES[] = {
    {"noise-attack", INST_NOISE_ATTACK},
    {"vibrato", INST_VIBRATO},
    {"lock-note", INST_LOCK_NOTE},
    {"set-pw", INST_SET_PW},
    {"set-cutoff", INST_SET_CUTOFF},
    {"buzz", INST_BUZZ},
    {"relative-volume", INST_RELATIVE_VOLUME},
    {"freq-div4", INST_FREQ_DIV4},
    {"wave-lock-note", INST_WAVE_LOCK_NOTE},
    {"no-program-restart", INST_NO_PROG_RESTART},
    {"multiosc", INST_MULTIOSC},
};

// The channel flags an instrument hands to its channel at a note.
const TextFlagName SYNTH_FLAG_NAMES[] = {
    {"noise", 0x0001},   {"pulse", 0x0002},       {"triangle", 0x0004}, {"saw", 0x0008},
    {"sync", 0x0010},    {"active", 0x0020},      {"restart", 0x0040},  {"short-noise", 0x0080},
    {"ring-mod", 0x0100}, {"filter", 0x0200},     {"fx-bus", 0x0400},   {"buzz", 0x0800},
    {"wave", 0x1000},    {"wave-direct", 0x2000}, {"lfsr", 0x4000},     {"fm", 0x8000},
};

const TextFlagName FM_FLAG_NAMES[] = {
    {"wave", FM_WAVE},
};

// Bits of FxSettings::flags; read_legacy_bus sets 1 or 3, which these words show as "reverb" or
// "reverb crush".
const TextFlagName BUS_FLAG_NAMES[] = {
    {"reverb", 0x1},
    {"crush", 0x2},
    {"chorus", 0x4},
    {"crush-dither", 0x8},
};

const TextFlagName WAVE_FLAG_NAMES[] = {
    {"loop", WAVE_LOOP},
    {"pingpong", WAVE_PINGPONG},
    {"no-interp", WAVE_NO_INTERP},
    {"pack-delta", WAVE_PACK_DELTA},
    {"pack-gray", WAVE_PACK_GRAY},
};

// N is deduced from the array, so a set's count always matches its table when entries are added or
// removed.
template <int N>
constexpr TextFlagSet set_of(const TextFlagName (&names)[N]) {
  return TextFlagSet{names, N};
}

}  // namespace

const TextFlagSet TEXT_SONG_FLAGS = set_of(SONG_FLAG_NAMES);
const TextFlagSet TEXT_INST_FLAGS = set_of(INST_FLAG_NAMES);
const TextFlagSet TEXT_SYNTH_FLAGS = set_of(SYNTH_FLAG_NAMES);
const TextFlagSet TEXT_FM_FLAGS = set_of(FM_FLAG_NAMES);
const TextFlagSet TEXT_BUS_FLAGS = set_of(BUS_FLAG_NAMES);
const TextFlagSet TEXT_WAVE_FLAGS = set_of(WAVE_FLAG_NAMES);

// The writer takes the first entry that covers a word, so the 12-bit
// commands and the named extended commands come before the plain ones.
const TextCommandName TEXT_COMMANDS[] = {
    {"WAVE_OFFSET", 0x5000, 0xFFF},
    {"SET_CUTOFF", 0x6000, 0xFFF},
    {"FINE_SLIDE_UP", 0x0E10, 0x0F},
    {"FINE_SLIDE_DOWN", 0x0E20, 0x0F},
    {"RETRIGGER", 0x0E90, 0x0F},
    {"FINE_VOLUME_DOWN", 0x0EA0, 0x0F},
    {"FINE_VOLUME_UP", 0x0EB0, 0x0F},
    {"NOTE_CUT", 0x0EC0, 0x0F},
    {"NOTE_DELAY", 0x0ED0, 0x0F},
    {"EXTENDED", 0x0E00, 0xFF},
    {"ARPEGGIO", 0x0000, 0xFF},
    {"SLIDE_UP", 0x0100, 0xFF},
    {"SLIDE_DOWN", 0x0200, 0xFF},
    {"PORTAMENTO", 0x0300, 0xFF},
    {"VIBRATO", 0x0400, 0xFF},
    {"FREQ_SLIDE_UP", 0x0500, 0xFF},
    {"FREQ_SLIDE_DOWN", 0x0600, 0xFF},
    {"PW_DOWN", 0x0700, 0xFF},
    {"PW_UP", 0x0800, 0xFF},
    {"SET_PW", 0x0900, 0xFF},
    {"VOLUME_SLIDE", 0x0A00, 0xFF},
    {"SET_WAVEFORM", 0x0B00, 0xFF},
    {"SET_VOLUME", 0x0C00, 0xFF},
    {"GOTO_ROW", 0x0D00, 0xFF},
    {"SET_SPEED", 0x0F00, 0xFF},
    {"ARPEGGIO_NOTES", 0x1000, 0xFF},
    {"TRANSPOSE_UP", 0x1100, 0xFF},
    {"TRANSPOSE_DOWN", 0x1200, 0xFF},
    {"PAN_LEFT", 0x1700, 0xFF},
    {"SET_PAN", 0x1800, 0xFF},
    {"PAN_RIGHT", 0x1900, 0xFF},
    {"GLOBAL_VOLUME_SLIDE", 0x1A00, 0xFF},
    {"SET_FX_BUS", 0x1B00, 0xFF},
    {"SET_CHANNEL_VOLUME", 0x1C00, 0xFF},
    {"SET_GLOBAL_VOLUME", 0x1D00, 0xFF},
    {"SET_DOWNSAMPLE", 0x1E00, 0xFF},
    {"SET_RATE", 0x1F00, 0xFF},
    {"CUTOFF_UP", 0x2100, 0xFF},
    {"CUTOFF_DOWN", 0x2200, 0xFF},
    {"SET_CUTOFF_COARSE", 0x2900, 0xFF},
    {"SET_RESONANCE", 0x2A00, 0xFF},
    {"SET_FILTER_TYPE", 0x2B00, 0xFF},
    {"SET_LP_HP", 0x2C00, 0xFF},
    {"SKIP_PATTERN", 0x2D00, 0xFF},
    {"BUZZ_UP", 0x3100, 0xFF},
    {"BUZZ_DOWN", 0x3200, 0xFF},
    {"SET_FM_MODULATION", 0x3300, 0xFF},
    {"SET_FM_FEEDBACK", 0x3400, 0xFF},
    {"SET_FM_HARMONIC", 0x3500, 0xFF},
    {"SET_FM_WAVE", 0x3600, 0xFF},
    {"SET_BUZZ_FINE", 0x3900, 0xFF},
    {"SET_BUZZ_SEMI", 0x3A00, 0xFF},
    {"SET_WAVE", 0x3B00, 0xFF},
    {"SET_BUZZ_SHAPE", 0x3F00, 0xFF},
    {"SET_FIXED_NOTE", 0x4000, 0xFF},
    {"SET_SYNC_SOURCE", 0x7A00, 0xFF},
    {"SET_RING_SOURCE", 0x7B00, 0xFF},
    {"KEY_OFF", 0x7C00, 0xFF},
    {"RESTART_PROGRAM", 0x7D00, 0xFF},
};
const int TEXT_COMMAND_COUNT = sizeof TEXT_COMMANDS / sizeof TEXT_COMMANDS[0];

// The octave is note / 12 and the name note % 12: 48 gives "C-4", 61 gives "C#5". Any value
// renders; the special step values are not recognised here.
std::string text_note_name(uint32_t note) {
  static const char* const names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  return std::string(names[note % 12]) + std::to_string(note / 12);
}

// Names every table bit present in value, in table order, then shows the bits no entry names as
// one hex word; 0 gives "none". Example with the instrument set: 0x41 gives "buzz 0x1", since 0x1
// has no word.
std::string text_flag_words(const TextFlagSet& set, uint32_t value) {
  std::string out;
  uint32_t rest = value;
  for (int i = 0; i < set.count; ++i) {
    if ((value & set.names[i].bit) != 0) {
      if (!out.empty()) out += ' ';
      out += set.names[i].name;
      rest &= ~set.names[i].bit;
    }
  }
  if (rest != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(rest));
    if (!out.empty()) out += ' ';
    out += hex;
  }
  return out.empty() ? "none" : out;
}

// Takes the first entry whose code equals the command with its parameter bits cleared; the &
// 0xFFFF keeps the compare to 16 bits. Example 0x0E93: FINE_SLIDE_UP wants 0x0E10 and fails,
// RETRIGGER matches 0x0E90, giving "RETRIGGER 3". The digit count follows the mask: 3 for 12 bits,
// 1 for a nibble, otherwise 2. A command no entry covers, such as 0x1300, is written raw as
// "$1300".
std::string text_command_words(uint16_t command) {
  char buf[48];
  for (int i = 0; i < TEXT_COMMAND_COUNT; ++i) {
    const TextCommandName& c = TEXT_COMMANDS[i];
    if ((command & ~c.param_mask & 0xFFFF) != c.code) continue;
    const unsigned param = command & c.param_mask;
    const int digits = c.param_mask == 0xFFF ? 3 : (c.param_mask == 0x0F ? 1 : 2);
    std::snprintf(buf, sizeof buf, "%s %0*X", c.name, digits, param);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "$%04X", static_cast<unsigned>(command));
  return buf;
}

// Stores value in member when its type holds it.
template <typename T>
bool text_field_store(T& member, int32_t value) {
  // Compares in int64_t so the bounds of every member type up to uint32_t are exact. Example: 300
  // into a uint8_t fails and leaves the member unchanged; a negative value never fits an unsigned
  // member.
  const auto v = static_cast<int64_t>(value);
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      v > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return false;
  member = static_cast<T>(value);
  return true;
}

// Builds one instrument field row: the getter returns the member converted to int32_t and the
// setter goes through text_field_store, so a value outside the member's type is refused even when
// it lies within low..high.
#define QEV_INST_FIELD(word, member, kind, low, high, flags)                                              \
  TextField<Instrument> {                                                                                 \
    word, TextFieldKind::kind, low, high, flags, [](const Instrument& i) -> int32_t { return i.member; }, \
        [](Instrument& i, int32_t v) -> bool { return text_field_store(i.member, v); }                    \
  }
// A plain number over the full byte range, with no flag set.
#define QEV_INST_BYTE(word, member) QEV_INST_FIELD(word, member, Number, 0, 255, nullptr)

// pulse-width and cutoff accept the full 16-bit range of their members; Flags rows carry their
// flag set and 0, 0 as range.
const TextField<Instrument> TEXT_INSTRUMENT_FIELDS[] = {
    QEV_INST_FIELD("flags", flags, Flags, 0, 0, &TEXT_INST_FLAGS),
    QEV_INST_FIELD("synth", synth_flags, Flags, 0, 0, &TEXT_SYNTH_FLAGS),
    QEV_INST_BYTE("volume", volume),
    QEV_INST_FIELD("base-note", base_note, Note, 0, 255, nullptr),
    QEV_INST_FIELD("fine-tune", fine_tune, Number, -128, 127, nullptr),
    QEV_INST_BYTE("attack", attack),
    QEV_INST_BYTE("decay", decay),
    QEV_INST_BYTE("sustain", sustain),
    QEV_INST_BYTE("release", release),
    QEV_INST_FIELD("pulse-width", pulse_width, Number, 0, 65535, nullptr),
    QEV_INST_BYTE("pwm-speed", pwm_speed),
    QEV_INST_BYTE("pwm-depth", pwm_depth),
    QEV_INST_BYTE("pwm-shape", pwm_shape),
    QEV_INST_BYTE("vib-speed", vib_speed),
    QEV_INST_BYTE("vib-depth", vib_depth),
    QEV_INST_BYTE("vib-shape", vib_shape),
    QEV_INST_BYTE("vib-delay", vib_delay),
    QEV_INST_BYTE("slide-speed", slide_speed),
    QEV_INST_FIELD("cutoff", cutoff, Number, 0, 65535, nullptr),
    QEV_INST_BYTE("resonance", resonance),
    QEV_INST_FIELD("filter-mode", filter_mode, FilterMode, 0, 255, nullptr),
    QEV_INST_BYTE("buzz-shape", buzz_shape),
    QEV_INST_FIELD("buzz-fine", buzz_fine, Number, -32768, 32767, nullptr),
    QEV_INST_FIELD("sync-source", sync_source, Source, 0, 255, nullptr),
    QEV_INST_FIELD("ring-source", ring_mod_source, Source, 0, 255, nullptr),
    QEV_INST_BYTE("fx-bus", fx_bus),
    QEV_INST_BYTE("lfsr-control", lfsr_control),
    QEV_INST_FIELD("wave", wave, Wave, 0, 255, nullptr),
    QEV_INST_FIELD("fm-flags", fm_flags, Flags, 0, 0, &TEXT_FM_FLAGS),
    QEV_INST_FIELD("fm-wave", fm_wave, Wave, 0, 255, nullptr),
    QEV_INST_BYTE("fm-modulation", fm_modulation),
    QEV_INST_BYTE("fm-feedback", fm_feedback),
    QEV_INST_BYTE("fm-harmonic", fm_harmonic),
    QEV_INST_BYTE("fm-attack", fm_attack),
    QEV_INST_BYTE("fm-decay", fm_decay),
    QEV_INST_BYTE("fm-sustain", fm_sustain),
    QEV_INST_BYTE("fm-release", fm_release),
    QEV_INST_BYTE("fm-attack-start", fm_attack_start),
    QEV_INST_BYTE("program-period", program_period),
};
const int TEXT_INSTRUMENT_FIELD_COUNT = static_cast<int>(std::size(TEXT_INSTRUMENT_FIELDS));

// Every bus field gets the range 0..255, the Flags row included, and its getter casts explicitly
// because flags is a uint32_t.
#define QEV_BUS_FIELD(word, member, kind, flags)                                       \
  TextField<FxSettings> {                                                              \
    word, TextFieldKind::kind, 0, 255, flags,                                          \
        [](const FxSettings& f) -> int32_t { return static_cast<int32_t>(f.member); }, \
        [](FxSettings& f, int32_t v) -> bool { return text_field_store(f.member, v); } \
  }

const TextField<FxSettings> TEXT_BUS_FIELDS[] = {
    QEV_BUS_FIELD("flags", flags, Flags, &TEXT_BUS_FLAGS),
    QEV_BUS_FIELD("crush-bits", crush_bits, Number, nullptr),
    QEV_BUS_FIELD("crush-gain", crush_gain, Number, nullptr),
    QEV_BUS_FIELD("downsample", downsample, Number, nullptr),
    QEV_BUS_FIELD("chorus-rate", chorus_rate, Number, nullptr),
    QEV_BUS_FIELD("chorus-min-delay", chorus_min_delay, Number, nullptr),
    QEV_BUS_FIELD("chorus-max-delay", chorus_max_delay, Number, nullptr),
    QEV_BUS_FIELD("chorus-phase", chorus_phase, Number, nullptr),
};
const int TEXT_BUS_FIELD_COUNT = static_cast<int>(std::size(TEXT_BUS_FIELDS));

// Flags without a set, Number and Wave all render in decimal; filter modes past 2 and sources
// other than 0xFF also fall back to decimal, so every value still gives some text.
std::string text_field_words(TextFieldKind kind, const TextFlagSet* flags, int32_t value) {
  switch (kind) {
    case TextFieldKind::Flags:
      return flags != nullptr ? text_flag_words(*flags, static_cast<uint32_t>(value)) : std::to_string(value);
    case TextFieldKind::Note: return text_note_name(static_cast<uint32_t>(value));
    case TextFieldKind::FilterMode:
      switch (value) {
        case 0: return "lowpass";
        case 1: return "highpass";
        case 2: return "bandpass";
        default: return std::to_string(value);
      }
    case TextFieldKind::Source: return value == 0xFF ? "self" : std::to_string(value);
    case TextFieldKind::Number:
    case TextFieldKind::Wave: break;
  }
  return std::to_string(value);
}

std::string text_program_step_words(uint16_t w) {
  // END and NOP are tested before the high-byte switch, since 0xFFFF and 0xFFFE would otherwise
  // come out as JUMP 255 and JUMP 254.
  if (w == PROG_END) return "END";
  if (w == PROG_EMPTY) return "NOP";
  // This switch runs before the bit-15 test because the high bytes 0xFD to 0xFF all have that bit
  // set.
  switch (w & 0xFF00) {
    case 0xFF00: return "JUMP " + std::to_string(w & 0xFF);
    case 0xFE00: return "LOOP " + std::to_string(w & 0xFF);
    case 0xFD00: return (w & 0xFF) == 0 ? std::string("LOOP_BEGIN") : "LOOP_BEGIN " + std::to_string(w & 0xFF);
    default: break;
  }
  // Bit 15 marks a step, written as a trailing " +", and the command comes from the low 15 bits:
  // 0x8C40 gives "SET_VOLUME 40 +".
  if (w & 0x8000) return text_command_words(static_cast<uint16_t>(w & 0x7FFF)) + " +";
  return text_command_words(w);
}

}  // namespace qev
