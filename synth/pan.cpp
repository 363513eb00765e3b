#include "synth/pan.h"

#include "common/quarter_turn.h"

namespace qev {

void synth_set_pan(SynthEngine& e, int32_t channel, uint32_t pan) {
  SynthChannel* c = synth_channel_at(e, channel);
  if (c == nullptr) return;
  uint32_t p = pan & 0xFF;
  if (p == c->pan) return;
  if (p > 128) p = 128;
  c->pan = static_cast<uint8_t>(p);
  // Constant-power law over a quarter circle, pan 64 at 45 degrees.
  c->gain_left = static_cast<int32_t>(kQuarterTurn[p].cos * 2048.0);
  c->gain_right = static_cast<int32_t>(kQuarterTurn[p].sin * 2048.0);
}

}  // namespace qev
