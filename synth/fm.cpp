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

inline void fm_step(const SynthEngine& e, FmOperator& op) {
  synth_env_step(e, 0, 0, op.envelope);
  // The modulation depth: 1024 at full level and depth 128 gives 1016.
  op.gain = synth_env_apply(e, 0, op.envelope, 1024);
  synth_wave_advance(op.player, op.wave);
  op.phase = (op.phase + op.increment) & 0xFFFFFF;

  const uint32_t fb_index = op.feedback & FM_FEEDBACK_MASK;
  // The mean of the last two outputs feeds back into this step's read.
  const uint64_t fb = (uint64_t{op.previous} + op.previous2) >> 1;
  uint32_t out;
  if ((op.fm_flags & FM_WAVE) && op.wave != nullptr) {
    const WaveEntry& w = *op.wave;
    const uint32_t loop_len = w.loop_end - w.loop_begin;
    if (loop_len == 0) {
      out = 0;
    } else {
      uint32_t p = static_cast<uint32_t>(static_cast<uint64_t>(op.player.position));
      if (fb_index != 0) {
        const uint64_t k = (uint64_t{loop_len} << 18) >> kFeedbackShift[fb_index];
        p += static_cast<uint32_t>((k * fb) >> 10);
      }
      const uint64_t pos = uint64_t{p} % (uint64_t{loop_len} << 16);
      const int64_t s = synth_wave_fetch(op.player, op.wave, static_cast<int64_t>(pos));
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

}  // namespace

void synth_fm_update(const SynthEngine& e, FmOperator& op) { fm_step(e, op); }

void synth_fm_run(const SynthEngine& e, FmOperator& op, uint32_t* displacement, uint32_t* outputs,
                  int32_t frames) {
  // The operator's fields stay in registers across the run.
  FmOperator o = op;
  for (int32_t k = 0; k < frames; ++k) {
    displacement[k] = synth_fm_phase_offset(e, o, 0);
    if (outputs != nullptr) outputs[k] = o.output;
    fm_step(e, o);
  }
  op = o;
}

}  // namespace qev
