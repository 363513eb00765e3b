// The command vocabulary of pattern steps and instrument programs. A command
// is a 16-bit word: the high byte selects it, the low byte is its parameter.
#pragma once

#include <cstdint>

namespace qev {

// Parts of a command word. A program step's command may carry PROG_UNITE,
// which CMD_WORD_MASK takes off; the kind is the high byte, the parameter the
// low byte. The extended command is told apart by its third nibble, and the
// two commands with 12-bit parameters by their top nibble.
inline constexpr uint16_t CMD_WORD_MASK = 0x7FFF;
inline constexpr uint16_t CMD_KIND_MASK = 0x7F00;
inline constexpr uint16_t CMD_PARAM_MASK = 0x00FF;
inline constexpr uint16_t CMD_EXTENDED_KIND_MASK = 0x00F0;
inline constexpr uint16_t CMD_WIDE_KIND_MASK = 0xF000;
inline constexpr uint16_t CMD_WIDE_PARAM_MASK = 0x0FFF;
// Arpeggio parameters that name the pattern's arpeggio notes.
inline constexpr uint8_t CMD_ARP_NOTE1 = 0xF0;
inline constexpr uint8_t CMD_ARP_NOTE2 = 0xF1;
// The sync- and ring-source parameter that switches the source off; other
// values pick one of the first eight channels.
inline constexpr uint8_t CMD_SOURCE_OFF = 0xFF;
inline constexpr uint8_t CMD_SOURCE_MASK = 0x07;

inline constexpr uint16_t CMD_ARPEGGIO = 0x0000;
inline constexpr uint16_t CMD_SLIDE_UP = 0x0100;
inline constexpr uint16_t CMD_SLIDE_DOWN = 0x0200;
inline constexpr uint16_t CMD_PORTAMENTO = 0x0300;
inline constexpr uint16_t CMD_VIBRATO = 0x0400;
inline constexpr uint16_t CMD_FREQ_SLIDE_UP = 0x0500;
inline constexpr uint16_t CMD_FREQ_SLIDE_DOWN = 0x0600;
inline constexpr uint16_t CMD_PW_DOWN = 0x0700;
inline constexpr uint16_t CMD_PW_UP = 0x0800;
inline constexpr uint16_t CMD_SET_PW = 0x0900;
inline constexpr uint16_t CMD_VOLUME_SLIDE = 0x0A00;
inline constexpr uint16_t CMD_SET_WAVEFORM = 0x0B00;
inline constexpr uint16_t CMD_SET_VOLUME = 0x0C00;
inline constexpr uint16_t CMD_GOTO_ROW = 0x0D00;
inline constexpr uint16_t CMD_EXTENDED = 0x0E00;  // split by its third nibble
inline constexpr uint16_t CMD_FINE_SLIDE_UP = 0x0E10;
inline constexpr uint16_t CMD_FINE_SLIDE_DOWN = 0x0E20;
inline constexpr uint16_t CMD_RETRIGGER = 0x0E90;
inline constexpr uint16_t CMD_FINE_VOLUME_DOWN = 0x0EA0;
inline constexpr uint16_t CMD_FINE_VOLUME_UP = 0x0EB0;
inline constexpr uint16_t CMD_NOTE_CUT = 0x0EC0;
inline constexpr uint16_t CMD_NOTE_DELAY = 0x0ED0;
inline constexpr uint16_t CMD_SET_SPEED = 0x0F00;
inline constexpr uint16_t CMD_ARPEGGIO_NOTES = 0x1000;
inline constexpr uint16_t CMD_TRANSPOSE_UP = 0x1100;
inline constexpr uint16_t CMD_TRANSPOSE_DOWN = 0x1200;
inline constexpr uint16_t CMD_PAN_LEFT = 0x1700;
inline constexpr uint16_t CMD_SET_PAN = 0x1800;
inline constexpr uint16_t CMD_PAN_RIGHT = 0x1900;
inline constexpr uint16_t CMD_GLOBAL_VOLUME_SLIDE = 0x1A00;
inline constexpr uint16_t CMD_SET_FX_BUS = 0x1B00;
inline constexpr uint16_t CMD_SET_CHANNEL_VOLUME = 0x1C00;
inline constexpr uint16_t CMD_SET_GLOBAL_VOLUME = 0x1D00;
inline constexpr uint16_t CMD_SET_DOWNSAMPLE = 0x1E00;
inline constexpr uint16_t CMD_SET_RATE = 0x1F00;
inline constexpr uint16_t CMD_CUTOFF_UP = 0x2100;
inline constexpr uint16_t CMD_CUTOFF_DOWN = 0x2200;
inline constexpr uint16_t CMD_SET_CUTOFF_COARSE = 0x2900;
inline constexpr uint16_t CMD_SET_RESONANCE = 0x2A00;
inline constexpr uint16_t CMD_SET_FILTER_TYPE = 0x2B00;
inline constexpr uint16_t CMD_SET_LP_HP = 0x2C00;
inline constexpr uint16_t CMD_SKIP_PATTERN = 0x2D00;
inline constexpr uint16_t CMD_BUZZ_UP = 0x3100;
inline constexpr uint16_t CMD_BUZZ_DOWN = 0x3200;
inline constexpr uint16_t CMD_SET_FM_MODULATION = 0x3300;
inline constexpr uint16_t CMD_SET_FM_FEEDBACK = 0x3400;
inline constexpr uint16_t CMD_SET_FM_HARMONIC = 0x3500;
inline constexpr uint16_t CMD_SET_FM_WAVE = 0x3600;
inline constexpr uint16_t CMD_SET_BUZZ_FINE = 0x3900;
inline constexpr uint16_t CMD_SET_BUZZ_SEMI = 0x3A00;
inline constexpr uint16_t CMD_SET_WAVE = 0x3B00;
inline constexpr uint16_t CMD_SET_BUZZ_SHAPE = 0x3F00;
inline constexpr uint16_t CMD_SET_FIXED_NOTE = 0x4000;
inline constexpr uint16_t CMD_WAVE_OFFSET = 0x5000;  // 12-bit parameter
inline constexpr uint16_t CMD_SET_CUTOFF = 0x6000;   // 12-bit parameter
inline constexpr uint16_t CMD_SET_SYNC_SOURCE = 0x7A00;
inline constexpr uint16_t CMD_SET_RING_SOURCE = 0x7B00;
inline constexpr uint16_t CMD_KEY_OFF = 0x7C00;
inline constexpr uint16_t CMD_RESTART_PROGRAM = 0x7D00;

// Instrument program step codes. A command step with PROG_UNITE lets the next
// step follow in the same tick.
inline constexpr uint16_t PROG_UNITE = 0x8000;
// The kind of a control step (loop marks, jump), the whole high byte.
inline constexpr uint16_t PROG_KIND_MASK = 0xFF00;
// Program positions wrap round the 32 steps.
inline constexpr uint32_t PROGRAM_STEP_MASK = 31;
inline constexpr uint16_t PROG_LOOP_BEGIN = 0xFD00;
inline constexpr uint16_t PROG_LOOP = 0xFE00;
inline constexpr uint16_t PROG_JUMP = 0xFF00;
inline constexpr uint16_t PROG_NOP = 0xFFFE;
// PROG_END (0xFFFF) is defined with the song model.

// Most steps a program walk examines in one tick; a program made only of
// united commands and loop marks would otherwise never end its tick.
inline constexpr int PROG_WALK_LIMIT = 1024;

}  // namespace qev
