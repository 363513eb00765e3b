#include "synth/fm.h"

#include "common/wide.h"
#include "format/model.h"
#include "synth/engine.h"
#include "synth/envelope_step.h"

namespace qev {
namespace {

// Self-feedback strength by feedback index (index 0 is off): the feedback
// range is divided by 64, 32, 16, 8, 4, 2 or 1, powers of two, so the
// division is a shift (this runs for every FM channel on every sample).
constexpr uint32_t kFeedbackShift[8] = {0, 6, 5, 4, 3, 2, 1, 0};

}  // namespace

void synth_fm_reset(FmOperator& op) { op = FmOperator{}; }

void synth_fm_set_wave(FmOperator& op, const WaveEntry* wave) {
  op.wave = wave;
  op.player.increment = 0;
  op.player.direction = 0;
}

namespace {

// What a modulator's step reads of its wave entry, taken once for a run.
struct FmWave {
  bool moves = false;      // an entry with data: the player moves on every step
  bool reads = false;      // FM_WAVE with an entry: the output reads the wave
  WaveView view;           // the entry, when it moves
  uint32_t loop_len = 0;   // the entry's loop length, samples
  uint64_t span = 0;       // the loop length as a 48.16 distance
  uint64_t strength = 0;   // the feedback's reach across the loop
};

inline FmWave fm_wave_of(const FmOperator& op) {
  FmWave w;
  w.moves = synth_wave_view(op.wave, w.view);
  w.reads = (op.fm_flags & FM_WAVE) && op.wave != nullptr;
  if (w.reads) {
    w.loop_len = op.wave->loop_end - op.wave->loop_begin;
    w.span = uint64_t{w.loop_len} << 16;
    w.strength = (uint64_t{w.loop_len} << 18) >> kFeedbackShift[op.feedback & FM_FEEDBACK_MASK];
  }
  return w;
}

// One step of the modulator. With `Held`, its envelope holds (sustaining or
// done), which its step leaves alone, and op.gain already holds the depth.
// With `Silent`, it reads a wave entry without a loop, which gives 0.
template <bool Held, bool Silent = false>
inline void fm_step(const SynthEngine& e, FmOperator& op, const FmWave& w) {
  if constexpr (!Held) {
    synth_env_step(e, 0, 0, op.envelope);
    // The modulation depth: 1024 at full level and depth 128 gives 1016.
    op.gain = synth_env_apply(e, 0, op.envelope, 1024);
  }
  if (w.moves) synth_wave_view_advance(w.view, op.player);
  op.phase = (op.phase + op.increment) & 0xFFFFFF;
  if constexpr (Silent) {
    op.previous2 = op.previous;
    op.previous = 0;
    op.output = 0;
    return;
  }

  const uint32_t fb_index = op.feedback & FM_FEEDBACK_MASK;
  // The mean of the last two outputs feeds back into this step's read.
  const uint64_t fb = (uint64_t{op.previous} + op.previous2) >> 1;
  uint32_t out;
  if (w.reads) {
    if (w.loop_len == 0) {
      out = 0;
    } else {
      uint32_t p = static_cast<uint32_t>(static_cast<uint64_t>(op.player.position));
      if (fb_index != 0) p += static_cast<uint32_t>((w.strength * fb) >> 10);
      const uint64_t pos = uint64_t{p} % w.span;
      const int64_t s = w.moves ? synth_wave_view_fetch(w.view, op.player.direction, static_cast<int64_t>(pos)) : 0;
      out = static_cast<uint32_t>(static_cast<uint64_t>((s * op.gain) / 32768 + 0x10000));
    }
  } else {
    uint32_t ph = op.phase;
    if (fb_index != 0) {
      const uint64_t bend = uint64_t{0x4000000u} >> kFeedbackShift[fb_index];
      ph += static_cast<uint32_t>((bend * fb) >> 10);
    }
    ph &= 0xFFFFFF;
    const int64_t c = synth_osc_wave(CHN_TRIANGLE, ph, 0, 0, 0);
    out = static_cast<uint32_t>(static_cast<uint64_t>(((c * op.gain) >> 16) + 0x8000));
  }
  op.previous2 = op.previous;
  op.previous = out;
  op.output = out;
}

// The steps of a run whose depths were worked out first: each frame's in
// gains[k], or with none the operator's own for the whole run (a held
// envelope).
template <bool Silent>
void fm_run_steps(const SynthEngine& e, FmOperator& o, const FmWave& w, const int32_t* gains, uint32_t* displacement,
                  uint32_t* outputs, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    displacement[k] = synth_fm_phase_offset(e, o, 0);
    if (outputs != nullptr) outputs[k] = o.output;
    if (gains != nullptr) o.gain = gains[k];
    fm_step<true, Silent>(e, o, w);
  }
}

// A wave modulator whose entry loops and whose player plays, from frame k
// while its player keeps moving in direction `Backward`: the same step as
// fm_step, with the player, the feedback and the entry's fields held in
// registers and the read's direction and interpolation fixed. Ends after the
// frame on which the player turns round or stops (that frame's read goes
// the way the player then faces), or at `frames`; returns the frame reached.
// The phase, which a wave read leaves alone, moves on once for the whole
// stretch. With `Displace`, each frame's displacement goes out here; without,
// the caller works it out from `outputs` afterwards. Without `Checked`, the
// loop is no longer than the readable samples (read_sample).
template <bool Ramp, bool Backward, bool Interp, bool Feedback, bool Displace, bool Checked>
int32_t fm_wave_segment(FmOperator& op, const FmWave& w, const int32_t* gains, uint32_t* displacement,
                        uint32_t* outputs, int32_t k, int32_t frames) {
  const WaveView view = w.view;
  const uint64_t span = w.span;
  const uint64_t strength = w.strength;
  const uint32_t increment = op.player.increment;
  const uint32_t phase_step = op.increment;
  int64_t position = op.player.position;
  uint32_t direction = op.player.direction;
  uint8_t playing = op.player.playing;
  const int32_t first = k;
  uint32_t previous = op.previous;
  uint32_t previous2 = op.previous2;
  uint32_t output = op.output;
  int64_t gain = op.gain;
  while (k < frames) {
    if constexpr (Displace) displacement[k] = synth_fm_output_offset(output, 0);
    if (outputs != nullptr) outputs[k] = output;
    if constexpr (Ramp) gain = gains[k];
    const bool turned = wave_detail::step<Backward>(view, position, increment, direction, playing);
    uint32_t p = static_cast<uint32_t>(static_cast<uint64_t>(position));
    if constexpr (Feedback) {
      // The mean of the last two outputs feeds back into this step's read.
      const uint64_t fb = (uint64_t{previous} + previous2) >> 1;
      p += static_cast<uint32_t>((strength * fb) >> 10);
    }
    const auto pos = static_cast<int64_t>(uint64_t{p} % span);
    int64_t sample;
    if (turned) {
      sample = synth_wave_view_fetch(view, direction, pos);
    } else {
      int32_t v = 0;
      wave_detail::read_sample<Backward, Interp, Checked>(view, pos, v);
      sample = v;
    }
    output = static_cast<uint32_t>(static_cast<uint64_t>((sample * gain) / 32768 + 0x10000));
    previous2 = previous;
    previous = output;
    ++k;
    if (turned) break;
  }
  op.player.position = position;
  op.player.direction = direction;
  op.player.playing = playing;
  op.phase = (op.phase + static_cast<uint32_t>(k - first) * phase_step) & 0xFFFFFF;
  op.previous = previous;
  op.previous2 = previous2;
  op.output = output;
  op.gain = static_cast<int32_t>(gain);
  return k;
}

template <bool Backward, bool Interp, bool Checked>
int32_t fm_wave_segment_of(FmOperator& op, const FmWave& w, const int32_t* gains, uint32_t* displacement,
                           uint32_t* outputs, int32_t k, int32_t frames) {
  const bool feedback = (op.feedback & FM_FEEDBACK_MASK) != 0;
  // Compact builds keep only the copies that give out the displacements
  // themselves; with outputs kept, the caller's pass writes them again.
  if (kCompactLoops || outputs == nullptr) {
    if (gains != nullptr) {
      return feedback ? fm_wave_segment<true, Backward, Interp, true, true, Checked>(op, w, gains, displacement,
                                                                                     outputs, k, frames)
                      : fm_wave_segment<true, Backward, Interp, false, true, Checked>(op, w, gains, displacement,
                                                                                      outputs, k, frames);
    }
    return feedback ? fm_wave_segment<false, Backward, Interp, true, true, Checked>(op, w, gains, displacement, outputs,
                                                                                    k, frames)
                    : fm_wave_segment<false, Backward, Interp, false, true, Checked>(op, w, gains, displacement,
                                                                                     outputs, k, frames);
  }
  if (gains != nullptr) {
    return feedback ? fm_wave_segment<true, Backward, Interp, true, false, Checked>(op, w, gains, displacement, outputs,
                                                                                    k, frames)
                    : fm_wave_segment<true, Backward, Interp, false, false, Checked>(op, w, gains, displacement,
                                                                                     outputs, k, frames);
  }
  return feedback ? fm_wave_segment<false, Backward, Interp, true, false, Checked>(op, w, gains, displacement, outputs,
                                                                                   k, frames)
                  : fm_wave_segment<false, Backward, Interp, false, false, Checked>(op, w, gains, displacement, outputs,
                                                                                    k, frames);
}

template <bool Checked>
int32_t fm_wave_stretches(FmOperator& o, const FmWave& w, bool interp, const int32_t* gains, uint32_t* displacement,
                          uint32_t* outputs, int32_t frames) {
  int32_t k = 0;
  while (k < frames && o.player.playing != 0) {
    if (o.player.direction == 0) {
      k = interp ? fm_wave_segment_of<false, true, Checked>(o, w, gains, displacement, outputs, k, frames)
                 : fm_wave_segment_of<false, false, Checked>(o, w, gains, displacement, outputs, k, frames);
    } else {
      k = interp ? fm_wave_segment_of<true, true, Checked>(o, w, gains, displacement, outputs, k, frames)
                 : fm_wave_segment_of<true, false, Checked>(o, w, gains, displacement, outputs, k, frames);
    }
  }
  return k;
}

// A modulator that reads no wave and moves no player: fm_step's triangle
// read, with the step's fields held in registers and the feedback and the
// source of the depths fixed.
template <bool Ramp, bool Feedback>
void fm_triangle_run(FmOperator& op, const int32_t* gains, uint32_t* displacement, uint32_t* outputs, int32_t frames) {
  const uint32_t increment = op.increment;
  const uint64_t bend = uint64_t{0x4000000u} >> kFeedbackShift[op.feedback & FM_FEEDBACK_MASK];
  uint32_t phase = op.phase;
  uint32_t previous = op.previous;
  uint32_t previous2 = op.previous2;
  uint32_t output = op.output;
  int32_t gain = op.gain;
  for (int32_t k = 0; k < frames; ++k) {
    displacement[k] = synth_fm_output_offset(output, 0);
    if (outputs != nullptr) outputs[k] = output;
    if constexpr (Ramp) gain = gains[k];
    phase = (phase + increment) & 0xFFFFFF;
    uint32_t ph = phase;
    if constexpr (Feedback) {
      // The mean of the last two outputs feeds back into this step's read.
      const uint64_t fb = (uint64_t{previous} + previous2) >> 1;
      ph += static_cast<uint32_t>((bend * fb) >> 10);
    }
    ph &= 0xFFFFFF;
    const int64_t c = synth_osc_wave(CHN_TRIANGLE, ph, 0, 0, 0);
    output = static_cast<uint32_t>(static_cast<uint64_t>(((c * gain) >> 16) + 0x8000));
    previous2 = previous;
    previous = output;
  }
  op.phase = phase;
  op.previous = previous;
  op.previous2 = previous2;
  op.output = output;
  op.gain = gain;
}

void fm_triangle_run_of(FmOperator& o, const int32_t* gains, uint32_t* displacement, uint32_t* outputs,
                        int32_t frames) {
  const bool feedback = (o.feedback & FM_FEEDBACK_MASK) != 0;
  if (gains != nullptr && feedback) {
    fm_triangle_run<true, true>(o, gains, displacement, outputs, frames);
  } else if (gains != nullptr) {
    fm_triangle_run<true, false>(o, gains, displacement, outputs, frames);
  } else if (feedback) {
    fm_triangle_run<false, true>(o, gains, displacement, outputs, frames);
  } else {
    fm_triangle_run<false, false>(o, gains, displacement, outputs, frames);
  }
}

void fm_run(const SynthEngine& e, FmOperator& o, const FmWave& w, const int32_t* gains, uint32_t* displacement,
            uint32_t* outputs, int32_t frames) {
  if (w.reads && w.loop_len == 0) {
    fm_run_steps<true>(e, o, w, gains, displacement, outputs, frames);
    return;
  }
  if (!(w.reads && w.moves)) {
    fm_run_steps<false>(e, o, w, gains, displacement, outputs, frames);
    return;
  }
  // A wave that loops, read where the player moves: a stretch in each
  // direction at a time while the player plays.
  const bool interp = (w.view.flags & WAVE_NO_INTERP) == 0;
  // Compact builds read every loop with the bounds test.
  const int32_t k = !kCompactLoops && wave_detail::reads_within(w.view, w.span)
                        ? fm_wave_stretches<false>(o, w, interp, gains, displacement, outputs, frames)
                        : fm_wave_stretches<true>(o, w, interp, gains, displacement, outputs, frames);
  // With outputs kept, the stretches left the displacements to be worked out
  // from them (synth_fm_output_offset), in a loop the compiler widens.
  if (outputs != nullptr) {
    for (int32_t j = 0; j < k; ++j) displacement[j] = synth_fm_output_offset(outputs[j], 0);
  }
  if (k < frames) {
    fm_run_steps<false>(e, o, w, gains != nullptr ? gains + k : nullptr, displacement + k,
                        outputs != nullptr ? outputs + k : nullptr, frames - k);
  }
}

}  // namespace

void synth_fm_update(const SynthEngine& e, FmOperator& op) { fm_step<false>(e, op, fm_wave_of(op)); }

void synth_fm_run(const SynthEngine& e, FmOperator& op, uint32_t* displacement, uint32_t* outputs,
                  int32_t frames) {
  if (frames <= 0) return;
  // The operator's fields stay in registers across the run.
  FmOperator o = op;
  const FmWave w = fm_wave_of(o);
  // A modulator that reads no wave and moves no player: the triangle alone.
  const bool triangle = !w.reads && !w.moves;
  const uint8_t state = o.envelope.state;
  if (state != ENV_ATTACK && state != ENV_DECAY && state != ENV_RELEASE) {
    // A held envelope: its step changes nothing, so the depth is that of
    // the first step, for the whole run.
    synth_env_step(e, 0, 0, o.envelope);
    o.gain = synth_env_apply(e, 0, o.envelope, 1024);
    if (triangle) {
      fm_triangle_run_of(o, nullptr, displacement, outputs, frames);
    } else {
      fm_run(e, o, w, nullptr, displacement, outputs, frames);
    }
  } else {
    // The envelope depends on nothing but itself: its depths over the run
    // are worked out first.
    int32_t gains[ENGINE_BLOCK_FRAMES];
    synth_env_gains(e, o.envelope, gains, frames);
    if (triangle) {
      fm_triangle_run_of(o, gains, displacement, outputs, frames);
    } else {
      fm_run(e, o, w, gains, displacement, outputs, frames);
    }
  }
  op = o;
}

}  // namespace qev
