#include "synth/fm.h"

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

template <bool Held, bool Silent>
void fm_run_steps(const SynthEngine& e, FmOperator& o, const FmWave& w, uint32_t* displacement, uint32_t* outputs,
                  int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    displacement[k] = synth_fm_phase_offset(e, o, 0);
    if (outputs != nullptr) outputs[k] = o.output;
    fm_step<Held, Silent>(e, o, w);
  }
}

template <bool Held>
void fm_run(const SynthEngine& e, FmOperator& o, const FmWave& w, uint32_t* displacement, uint32_t* outputs,
            int32_t frames) {
  if (w.reads && w.loop_len == 0) {
    fm_run_steps<Held, true>(e, o, w, displacement, outputs, frames);
  } else {
    fm_run_steps<Held, false>(e, o, w, displacement, outputs, frames);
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
  const uint8_t state = o.envelope.state;
  if (state != ENV_ATTACK && state != ENV_DECAY && state != ENV_RELEASE) {
    // A held envelope: its step changes nothing, so the depth is that of
    // the first step, for the whole run.
    synth_env_step(e, 0, 0, o.envelope);
    o.gain = synth_env_apply(e, 0, o.envelope, 1024);
    fm_run<true>(e, o, w, displacement, outputs, frames);
  } else {
    fm_run<false>(e, o, w, displacement, outputs, frames);
  }
  op = o;
}

}  // namespace qev
