// In-memory song model: what the readers fill and the music routine and the
// synthesizer play. Field order and widths follow the stored formats.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qev {

// Song flags.
inline constexpr uint32_t SONG_LEGACY_FX = 0x1;
inline constexpr uint32_t SONG_LEGACY_CRUSH = 0x2;
inline constexpr uint32_t SONG_MULTIPLEX = 0x4;
inline constexpr uint32_t SONG_NO_LOOP = 0x8;

// Pattern step control bits.
inline constexpr uint8_t STEP_LEGATO = 0x1;
inline constexpr uint8_t STEP_SLIDE = 0x2;
inline constexpr uint8_t STEP_VIBRATO = 0x4;

// Instrument flags.
inline constexpr uint32_t INST_NOISE_ATTACK = 0x2;
inline constexpr uint32_t INST_VIBRATO = 0x4;
inline constexpr uint32_t INST_LOCK_NOTE = 0x8;
inline constexpr uint32_t INST_SET_PW = 0x10;
inline constexpr uint32_t INST_SET_CUTOFF = 0x20;
inline constexpr uint32_t INST_BUZZ = 0x40;
inline constexpr uint32_t INST_RELATIVE_VOLUME = 0x80;
inline constexpr uint32_t INST_FREQ_DIV4 = 0x100;
inline constexpr uint32_t INST_WAVE_LOCK_NOTE = 0x200;
inline constexpr uint32_t INST_NO_PROG_RESTART = 0x400;
inline constexpr uint32_t INST_MULTIOSC = 0x800;

// FM operator flag: the modulator plays a wave entry instead of the triangle.
inline constexpr uint32_t FM_WAVE = 0x1000;

// Effect tap flag.
inline constexpr uint8_t FXTAP_ENABLED = 0x1;

// Wave entry flags.
inline constexpr uint32_t WAVE_LOOP = 0x1;
inline constexpr uint32_t WAVE_PINGPONG = 0x2;
inline constexpr uint32_t WAVE_NO_INTERP = 0x4;
inline constexpr uint32_t WAVE_PACK_DELTA = 0x8;
inline constexpr uint32_t WAVE_PACK_GRAY = 0x10;

// Model limits.
inline constexpr int MAX_CHANNELS = 32;
inline constexpr int MAX_FX_BUSES = 8;
inline constexpr int MAX_WAVES = 128;
inline constexpr int PROGRAM_STEPS = 32;
inline constexpr int FX_TAPS = 16;
inline constexpr int TITLE_SIZE = 65;
inline constexpr int NAME_SIZE = 33;

// Special note and instrument values of a pattern step.
inline constexpr uint8_t NOTE_NONE = 0xFF;
inline constexpr uint8_t NOTE_RELEASE = 0xFE;
inline constexpr uint8_t INSTRUMENT_KEEP = 0xFF;
inline constexpr uint8_t VOLUME_NONE = 0xFF;

// Instrument program step values.
inline constexpr uint16_t PROG_END = 0xFFFF;
inline constexpr uint16_t PROG_EMPTY = 0xFFFE;

struct SequenceEntry {
  uint16_t position = 0;
  uint16_t pattern = 0;
  int8_t note_offset = 0;
};

struct PatternStep {
  uint8_t note = 0;
  uint8_t instrument = 0;
  uint8_t ctrl = 0;
  uint16_t command = 0;
  uint8_t volume = 0;
};

struct Pattern {
  std::vector<PatternStep> steps;
  uint16_t step_count = 0;
  uint8_t aux = 0;
};

struct Instrument {
  uint32_t flags = 0;                             // INST_ bits
  uint32_t synth_flags = 0;                       // channel flag bits the note starts with
  uint8_t attack = 0;                             // envelope rate 0..255, 0 fastest
  uint8_t decay = 0;                              // envelope rate 0..255, 0 fastest
  uint8_t sustain = 0;                            // sustain level 0..31
  uint8_t release = 0;                            // envelope rate 0..255, 0 fastest
  uint8_t sync_source = 0;                        // channel 0..31, or 0xFF the note's own
  uint8_t ring_mod_source = 0;                    // channel 0..31, or 0xFF the note's own
  uint16_t pulse_width = 0;                       // 0..0xFFF of a cycle, set with INST_SET_PW
  uint8_t volume = 0;                             // note volume 0..255, 128 = unity
  std::array<uint16_t, PROGRAM_STEPS> program{};  // program steps: commands, PROG_ codes
  uint8_t program_period = 0;                     // ticks per program step; 0 no program
  uint8_t vib_speed = 0;                          // vibrato phase step per tick
  uint8_t vib_depth = 0;                          // vibrato swing: LFO x depth / 64 in 1/256 semitones
  uint8_t slide_speed = 0;                        // portamento speed, 1/256 semitones per tick
  uint8_t pwm_speed = 0;                          // pulse-width LFO phase step per tick
  uint8_t pwm_depth = 0;                          // pulse-width swing: LFO x depth / 32 width units
  uint8_t base_note = 0;                          // semitone the instrument plays at pattern note 48
  uint16_t cutoff = 0;                            // filter cutoff 0..2047, set with INST_SET_CUTOFF
  uint8_t resonance = 0;                          // resonance index 0..3
  uint8_t filter_mode = 0;                        // 0 low-pass, 1 high-pass, 2 band-pass
  uint8_t buzz_shape = 0;                         // buzz shape bits: 1 rising, 2 triangle
  int16_t buzz_fine = 0;                          // 8.8 semitones added to the buzz pitch
  uint8_t fx_bus = 0;                             // effect bus 0..7
  uint8_t vib_shape = 0;                          // LFO shape of the vibrato
  uint8_t vib_delay = 0;                          // ticks before the vibrato starts
  uint8_t pwm_shape = 0;                          // LFO shape of the pulse width
  std::array<char, NAME_SIZE> name{};             // zero-terminated name
  uint8_t wave = 0;                               // wave entry 0..127, with the wave flag
  uint8_t lfsr_control = 0;                       // gated square: bits 0..1 gate mix, bit 3 short poly17
  int8_t fine_tune = 0;                           // 1/256 semitones added to every note
  uint32_t fm_flags = 0;                          // FM_WAVE: the modulator reads fm_wave
  uint8_t fm_modulation = 0;                      // modulation depth 0..255, 128 = full
  uint8_t fm_feedback = 0;                        // feedback index 0..7, 0 off
  uint8_t fm_wave = 0;                            // wave entry 0..127 of a wave modulator
  uint8_t fm_harmonic = 0;                        // frequency ratio: low nibble over high nibble
  uint8_t fm_attack = 0;                          // modulator envelope rate 0..255
  uint8_t fm_decay = 0;                           // modulator envelope rate 0..255
  uint8_t fm_sustain = 0;                         // modulator sustain level 0..31
  uint8_t fm_release = 0;                         // modulator envelope rate 0..255
  uint8_t fm_attack_start = 0;                    // modulator level 0..31 the attack starts from
};

struct FxTap {
  int16_t delay_ms = 0;
  int16_t gain = 0;
  uint8_t pan = 0;
  uint8_t tap_flags = 0;
};

struct FxSettings {
  std::array<char, NAME_SIZE> name{};
  uint32_t flags = 0;
  uint8_t crush_bits = 0;
  uint8_t chorus_rate = 0;
  uint8_t chorus_min_delay = 0;
  uint8_t chorus_max_delay = 0;
  uint8_t chorus_phase = 0;
  std::array<FxTap, FX_TAPS> taps{};
  uint8_t downsample = 0;
  uint8_t crush_gain = 0;
};

// One sample of the wavetable. `data` is absent (empty) when the entry has no
// samples; `length` can still be nonzero then (a packed stream that failed to
// decode), and playback treats such an entry as silent.
struct WaveEntry {
  uint32_t flags = 0;
  uint32_t sample_rate = 0;
  uint32_t length = 0;
  uint32_t loop_begin = 0;
  uint32_t loop_end = 0;
  uint16_t base_note = 0;
  std::vector<int16_t> data;
};

using WaveName = std::array<char, NAME_SIZE>;

struct Song {
  std::vector<Instrument> instruments;
  uint8_t instrument_count = 0;
  std::vector<Pattern> patterns;
  uint16_t pattern_count = 0;
  std::array<std::vector<SequenceEntry>, MAX_CHANNELS> sequences;
  std::array<uint16_t, MAX_CHANNELS> sequence_length{};
  uint16_t song_length = 0;
  uint16_t loop_point = 0;
  uint8_t speed1 = 0;
  uint8_t speed2 = 0;
  uint8_t rate = 0;
  std::array<uint8_t, 2> spare_pair_1{};
  std::array<uint8_t, 2> spare_pair_2{};
  uint32_t flags = 0;
  uint8_t channel_count = 0;
  uint8_t multiplex_period = 0;
  uint8_t freq_mask_shift = 0;
  std::array<char, TITLE_SIZE> title{};
  std::array<FxSettings, MAX_FX_BUSES> fx_settings{};
  uint8_t spare_byte = 0;
  std::array<uint8_t, MAX_CHANNELS> channel_volume{};
  std::array<int8_t, MAX_CHANNELS> channel_pan{};
  std::vector<WaveName> wave_names;
  int32_t wave_name_count = 0;
  std::array<WaveEntry, MAX_WAVES> waves;
};

}  // namespace qev
