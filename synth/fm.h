// The FM operator of a channel: a modulator (triangle or wave entry) with its
// own envelope, whose output shifts the phases of the channel's oscillators.
#pragma once

#include <cstdint>

#include "synth/envelope.h"
#include "synth/wave_player.h"

namespace qev {

struct WaveEntry;

struct FmOperator {
  uint32_t fm_flags = 0;
  uint8_t feedback = 0;
  uint8_t harmonic = 0;
  SynthEnvelope envelope;
  uint32_t increment = 0;
  uint32_t phase = 0;
  const WaveEntry* wave = nullptr;
  WavePlayer player;
  uint32_t previous = 0;
  uint32_t previous2 = 0;
  int32_t gain = 0;
  uint32_t output = 0;
  uint8_t start_level = 0;
};

}  // namespace qev
