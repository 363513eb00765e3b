// One of a channel's three oscillators: a 24-bit phase accumulator with the
// noise, poly and gated-square registers, and the channel's wave player.
#pragma once

#include <cstdint>

#include "synth/wave_player.h"

namespace qev {

struct SynthOscillator {
  uint32_t increment = 0;
  uint32_t phase = 0;
  uint32_t noise = 0;
  uint32_t lfsr_bit = 0;
  uint32_t lfsr_period = 0;
  uint32_t lfsr_counter = 0;
  uint32_t lfsr_out = 0;
  uint32_t poly4 = 0;
  uint32_t poly5 = 0;
  uint32_t poly17 = 0;
  WavePlayer player;
};

}  // namespace qev
