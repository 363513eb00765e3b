#include "synth/trigger.h"

#include "synth/envelope.h"
#include "synth/envelope_step.h"

namespace qev {

void synth_trigger(SynthEngine& e, int32_t channel, uint32_t gate) {
  SynthChannel* c = synth_channel_at(e, channel);
  if (c == nullptr) return;
  SynthEnvelope& fm_env = c->fm.envelope;
  if ((gate & 0xFF) != 0) {
    // A buzz channel's sweep is started by the buzz shape, not by the key.
    if ((c->flags & CHN_BUZZ) == 0) {
      c->envelope.state = ENV_ATTACK;
      c->envelope.level = 0;
      c->envelope.delta = synth_env_rate(e, c->envelope.attack);
      c->flags = synth_env_step(e, c->flags, c->buzz_shape, c->envelope);
      fm_env.state = ENV_ATTACK;
      fm_env.level = static_cast<uint32_t>(c->fm.start_level) << 19;
      fm_env.delta = synth_env_rate(e, fm_env.attack);
      synth_env_step(e, 0, 0, fm_env);
    }
    if (c->flags & CHN_RESTART) {
      for (SynthOscillator& o : c->osc) {
        o.phase = 0;
        o.poly4 = o.poly5 = o.poly17 = 1;
        o.lfsr_counter = 0;
      }
      c->fm.phase = 0;
      c->fm.player.position = 0;
    }
    c->flags |= CHN_ACTIVE;
  } else {
    // The channel keeps sounding through the release; the wave that bypassed
    // the envelope now follows it.
    c->flags &= ~CHN_WAVE_DIRECT;
    c->envelope.state = ENV_RELEASE;
    c->envelope.delta = synth_env_rate(e, c->envelope.release);
    fm_env.state = ENV_RELEASE;
    fm_env.delta = synth_env_rate(e, fm_env.release);
  }
}

void synth_set_buzz_shape(SynthChannel& c, uint8_t shape) {
  c.buzz_shape = shape;
  const uint8_t st = c.envelope.state;
  if ((c.flags & CHN_RESTART) || st == ENV_SUSTAIN || st == ENV_DONE) {
    if (shape & BUZZ_SHAPE_RISING) {
      c.envelope.level = 0;
      c.envelope.state = BUZZ_RISING;
    } else {
      // Falling from just above the top: the first step brings it in range.
      c.envelope.level = envelope_detail::kSweepLength;
      c.envelope.state = BUZZ_FALLING;
    }
  }
}

}  // namespace qev
