// The FM operator of a channel: a modulator (triangle or wave entry) with its
// own envelope, whose output shifts the phases of the channel's oscillators.
#pragma once

#include <cstdint>

#include "format/model.h"
#include "synth/envelope.h"
#include "synth/wave_player.h"

namespace qev {

struct WaveEntry;
struct SynthEngine;

// Feedback indexes 0..7; 0 is off.
inline constexpr uint8_t FM_FEEDBACK_MASK = 7;

struct FmOperator {
  uint32_t fm_flags = 0;            // FM_WAVE: the modulator reads its wave entry
  uint8_t feedback = 0;             // feedback index 0..7, 0 off
  uint8_t harmonic = 0;             // frequency ratio: low nibble over high nibble, each a harmonic index
  SynthEnvelope envelope;           // its own ADSR; volume is the modulation depth 0..255, 128 = full
  uint32_t increment = 0;           // phase step per output sample, 24-bit cycle
  uint32_t phase = 0;               // 0..0xFFFFFF, one cycle
  const WaveEntry* wave = nullptr;  // wave entry of a wave modulator, or none
  WavePlayer player;                // the wave modulator's read position
  uint32_t previous = 0;            // last output, for the feedback
  uint32_t previous2 = 0;           // output before that
  int32_t gain = 0;                 // modulation depth after the envelope, 1016 at full level and depth 128
  uint32_t output = 0;              // last output, centred on 0x8000 (triangle) or 0x10000 (wave)
  uint8_t start_level = 0;          // level 0..31 the attack starts from, in steps of 0x80000
};

void synth_fm_reset(FmOperator& op);
void synth_fm_set_wave(FmOperator& op, const WaveEntry* wave);
// One output sample of the FM modulator.
void synth_fm_update(const SynthEngine& engine, FmOperator& op);
// The run form: the modulator over a run of frames, each frame's phase
// displacement of the oscillators (as synth_fm_phase_offset gives it) and,
// where `outputs` is given, its output as the frame reads it; then its step.
// It may assume that nothing else steps the operator during the run (the
// voice step leaves a modulator run ahead alone); the oscillator block tests
// (OscillatorBlockTest.FmModulatorRunsAheadWithItsCarriers for a triangle,
// FmWaveModulatorRunsAsFrameByFrame for a wave) hold it equal to
// synth_fm_update frame by frame.
void synth_fm_run(const SynthEngine& engine, FmOperator& op, uint32_t* displacement, uint32_t* outputs,
                  int32_t frames);
// The modulator's phase displacement of the oscillators, added to base.
inline uint32_t synth_fm_phase_offset(const SynthEngine&, const FmOperator& op, uint32_t base) {
  return (base + (op.output << 17)) & 0xFFFFFF;
}
// The same for a modulator output held elsewhere (a run's).
inline uint32_t synth_fm_output_offset(uint32_t output, uint32_t base) { return (base + (output << 17)) & 0xFFFFFF; }
// The carrier wave's read position displaced by a modulator output: 128
// units of output move the read by one loop length, and the whole position is
// reduced modulo the loop length.
// `span` is the loop length as a 48.16 distance, not 0.
inline uint64_t synth_fm_wave_offset(uint32_t output, uint64_t span) { return ((uint64_t{output} * 8) * span) >> 10; }
inline int64_t synth_fm_wave_displace(uint32_t output, uint64_t span, int64_t position) {
  return static_cast<int64_t>((static_cast<uint64_t>(position) + synth_fm_wave_offset(output, span)) % span);
}
inline int64_t synth_fm_wave_position_at(uint32_t output, const WaveEntry* entry, int64_t position) {
  if (entry == nullptr || entry->loop_begin == entry->loop_end) return position;
  return synth_fm_wave_displace(output, uint64_t{entry->loop_end - entry->loop_begin} << 16, position);
}
// The same, displaced by the modulator's last output.
inline int64_t synth_fm_wave_position(const SynthEngine&, const FmOperator& op, const WaveEntry* entry,
                                      int64_t position) {
  return synth_fm_wave_position_at(op.output, entry, position);
}

}  // namespace qev
