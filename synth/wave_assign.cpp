/*
 * Points a channel's wave players at an entry, resetting them, then moves all of them to a
 * fraction of that entry's length.
 */
#include "synth/wave_assign.h"

namespace qev {

void synth_set_wave(SynthChannel& c, const WaveEntry* wave) {
  c.wave = wave;
  for (SynthOscillator& o : c.osc) {
    o.player.playing = 1;
    o.player.position = 0;
    o.player.increment = 0;
    o.player.direction = 0;
  }
}

void synth_set_wave_offset(SynthChannel& c, uint32_t offset) {
  if (c.wave == nullptr) return;
  // The offset is in 4096ths of the length: length 1000 and offset 2048 give (1000·65536·2048) >>
  // 12, sample 500 as a 48.16 position.
  const uint64_t pos = ((uint64_t{c.wave->length} << 16) * offset) >> 12;
  for (SynthOscillator& o : c.osc) o.player.position = static_cast<int64_t>(pos);
}

}  // namespace qev
