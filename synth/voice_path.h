// The path of one channel's voice through a frame, shared by the frame mixer
// and the runs mixed ahead: wavetable samples before the envelope, envelope
// and volume, direct wavetable samples, filter, pan, and the voice step after
// the frame. All of it runs for every sounding channel on every output
// sample, so it is inline.
#pragma once

#include <cstdint>

#include "common/wrap.h"
#include "synth/engine.h"
#include "synth/envelope_step.h"
#include "synth/fm.h"
#include "synth/filter.h"
#include "synth/wave_voice.h"

namespace qev::voice_path {

// Channels the mixer runs: the reserved ones, at most 32.
inline int32_t channel_count(const SynthEngine& e) {
  return e.channel_count < ENGINE_CHANNELS ? e.channel_count : ENGINE_CHANNELS;
}

// One bit per channel the mixer runs.
inline uint32_t all_channels(int32_t count) { return count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1; }

// A sounding channel from its oscillator output (after ring modulation) to
// the value before the filter: envelope and volume, then the direct
// wavetable samples (which follow the volume but not the envelope), read
// where the FM modulator's output of the frame, `fm_output`, displaces them.
inline int32_t before_filter(const SynthEngine& e, SynthChannel& c, uint32_t flags, int32_t x, uint32_t fm_output) {
  return add_wave_direct(c, flags, synth_env_apply(e, flags, c.envelope, x), fm_output);
}

// The value before panning.
inline int32_t shape_voice(const SynthEngine& e, SynthChannel& c, uint32_t flags, int32_t x, uint32_t fm_output) {
  const int32_t y = before_filter(e, c, flags, x, fm_output);
  return (flags & CHN_FILTER) ? synth_filter_output(c.filter, c.filter_mode, y) : y;
}

// The voice step after a frame: envelope (which may end the channel), wave
// players, FM operator. Returns the new flags. A modulator run ahead with the
// channel's oscillators (`fm_ahead`) has stepped already.
inline uint32_t step_voice(const SynthEngine& e, SynthChannel& c, bool fm_ahead = false) {
  const uint32_t flags = synth_env_step(e, c.flags, c.buzz_shape, c.envelope);
  c.flags = flags;
  if (flags & CHN_WAVE) {
    for (SynthOscillator& o : c.osc) synth_wave_advance(o.player, c.wave);
  }
  if ((flags & CHN_FM) && !fm_ahead) synth_fm_update(e, c.fm);
  return flags;
}

}  // namespace qev::voice_path
