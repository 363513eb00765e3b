// A channel's wave players as its voice hears them: with CHN_WAVE alone
// their samples add to the oscillators before the envelope, each weighing as
// one full oscillator; with both wave bits they bypass the envelope and take
// only the channel's volume. Each way has a frame form, which the mixer and
// the voice step run, and a run form, which the fill runs between two ticks.
// The run forms may assume that nothing from outside touches the channel
// during the run; the wave player's own test (WaveRun) holds a player's run
// to its fetch and advance, and the fill's test (FillRuns) holds the
// channel's run forms to its frame forms.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/wide.h"
#include "common/wrap.h"
#include "synth/engine.h"
#include "synth/fm.h"
#include "synth/wave_player.h"

namespace qev::voice_path {

// Both wave bits: the wave bypasses the envelope. CHN_WAVE alone: it adds to
// the oscillators before the envelope.
inline constexpr uint32_t kWaveBits = CHN_WAVE | CHN_WAVE_DIRECT;

// A wave player's sample at its read position, displaced by the FM
// modulator's output `fm_output` when the channel has one.
inline int32_t fetch_wave(const SynthChannel& c, const WavePlayer& p, uint32_t fm_output) {
  int64_t pos = p.position;
  if (c.flags & CHN_FM) pos = synth_fm_wave_position_at(fm_output, c.wave, pos);
  return synth_wave_fetch(p, c.wave, pos);
}

inline bool wave_sounds(const WavePlayer& p) { return p.playing != 0 && p.increment != 0; }

// Wavetable samples added before the envelope; an FM channel's reads
// displaced by the modulator output the frame sees. The players move in the
// voice step.
inline int32_t add_wave_before(const SynthChannel& c, uint32_t flags, int32_t x, uint32_t fm_output) {
  if ((flags & kWaveBits) == CHN_WAVE && c.wave != nullptr) {
    for (const SynthOscillator& o : c.osc) {
      if (wave_sounds(o.player)) x = wrap_add32(x, fetch_wave(c, o.player, fm_output));
    }
  }
  return x;
}

// Hard sync rewinds a channel's players after each frame on which its
// source wraps: bit `bit` of restarts[k] set after frame k (none given: no
// restart). The stretches of a run between those frames, `run(from, count)`
// for each, the players rewinding after each but the last.
template <typename Run>
inline void over_sync_stretches(SynthChannel& c, const uint32_t* restarts, uint32_t bit, int32_t frames, Run run) {
  int32_t from = 0;
  if (restarts != nullptr) {
    for (int32_t k = 0; k < frames; ++k) {
      if ((restarts[k] & bit) == 0) continue;
      run(from, k + 1 - from);
      for (SynthOscillator& o : c.osc) synth_wave_rewind(o.player);
      from = k + 1;
    }
  }
  if (from < frames) run(from, frames - from);
}

// Each frame's displacement of the reads by the modulator output fm[k]
// (synth_fm_wave_offset). A loop shorter than 65536 samples is a span of 32
// bits, so the product is one of two 32-bit words, which wide vectors take
// four at a time.
QEV_ALWAYS_INLINE void fm_wave_offsets_any(const uint32_t* fm, uint64_t span, uint64_t* offsets, int32_t frames) {
  if (span <= 0xFFFFFFFFu) {
    const auto narrow = static_cast<uint32_t>(span);
    for (int32_t k = 0; k < frames; ++k) offsets[k] = ((uint64_t{fm[k]} * narrow) << 3) >> 10;
    return;
  }
  for (int32_t k = 0; k < frames; ++k) offsets[k] = synth_fm_wave_offset(fm[k], span);
}
QEV_WIDE_COPY(fm_wave_offsets)

// The same for a channel whose players neither sound nor move in the run:
// all that is left of the stretches is that a restart anywhere in the run
// leaves the players rewound, so one pass over the restarts, which the
// compiler widens, finds whether there is one.
inline void rewind_if_restarted(SynthChannel& c, const uint32_t* restarts, uint32_t bit, int32_t frames) {
  if (restarts == nullptr) return;
  uint32_t any = 0;
  for (int32_t k = 0; k < frames; ++k) any |= restarts[k];
  if (any & bit) {
    for (SynthOscillator& o : c.osc) synth_wave_rewind(o.player);
  }
}

// The players of a channel over a run (as the voice step moves them), each
// adding its samples into rows[j] of its own (or all into rows[0] with
// `one_row`), its reads displaced by the FM modulator's outputs `fm` on an
// FM channel whose entry loops, and rewound by hard sync as above. The
// players do not touch one another: each runs the whole run on its own.
inline void wave_players_run(SynthChannel& c, int32_t* const* rows, bool one_row, const uint32_t* fm,
                             const uint32_t* restarts, uint32_t bit, int32_t frames) {
  // Without a wave entry the players neither sound nor move.
  if (c.wave == nullptr) {
    rewind_if_restarted(c, restarts, bit, frames);
    return;
  }
  const WaveEntry& w = *c.wave;
  const uint64_t span = uint64_t{w.loop_end - w.loop_begin} << 16;
  if ((c.flags & CHN_FM) && span != 0) {
    // The modulator displaces every read by the same offset for all players
    // of a frame; a wave without a loop is read where the players are.
    uint64_t offsets[ENGINE_BLOCK_FRAMES];
    QEV_WIDE_PICK(fm_wave_offsets, fm, span, offsets, frames);
    over_sync_stretches(c, restarts, bit, frames, [&](int32_t from, int32_t count) {
      for (int32_t j = 0; j < 3; ++j) {
        synth_wave_run_displaced(c.osc[j].player, c.wave, rows[one_row ? 0 : j] + from, count, offsets + from, span);
      }
    });
    return;
  }
  over_sync_stretches(c, restarts, bit, frames, [&](int32_t from, int32_t count) {
    for (int32_t j = 0; j < 3; ++j) synth_wave_run(c.osc[j].player, c.wave, rows[one_row ? 0 : j] + from, count);
  });
}

// The run form: the samples before the envelope over a run, added into the
// run's oscillator outputs `osc` frame by frame as the players move (the
// voice step's wave step, done here for the run). An FM channel's modulator
// outputs over the run are in `fm`; a synced channel's restarts (see
// over_sync_stretches) in `restarts`. A channel whose wave is heard past the
// envelope leaves its players to wave_direct_run; one whose players do not
// move still rewinds them.
inline void add_wave_before_run(SynthChannel& c, int32_t* osc, const uint32_t* fm, int32_t frames,
                                const uint32_t* restarts = nullptr, uint32_t bit = 0) {
  const uint32_t wave_bits = c.flags & kWaveBits;
  if (wave_bits == kWaveBits) return;
  if (wave_bits != CHN_WAVE) {
    rewind_if_restarted(c, restarts, bit, frames);
    return;
  }
  int32_t* const rows[1] = {osc};
  wave_players_run(c, rows, true, fm, restarts, bit, frames);
}

// Wavetable samples past the envelope, added to the enveloped value `y` at
// the channel's volume; an FM channel's reads displaced by the modulator
// output the frame sees.
inline int32_t add_wave_direct(const SynthChannel& c, uint32_t flags, int32_t y, uint32_t fm_output) {
  if ((flags & kWaveBits) == kWaveBits && c.wave != nullptr) {
    for (const SynthOscillator& o : c.osc) {
      if (wave_sounds(o.player))
        y = wrap_add32(y, wrap_mul32(fetch_wave(c, o.player, fm_output), c.envelope.volume) / 128);
    }
  }
  return y;
}

// The run form: the players run first, each into a row of its own since
// each sample takes the volume on its own, and move (and rewind, for a
// synced channel) as the voice step would move them, their reads displaced
// by the FM modulator's outputs `fm` on an FM channel; add_wave_direct_run
// then adds the rows to the channel's first `sounding` values.
inline void wave_direct_run(SynthChannel& c, int32_t (*rows)[ENGINE_BLOCK_FRAMES], int32_t frames, const uint32_t* fm,
                            const uint32_t* restarts, uint32_t bit) {
  for (int32_t j = 0; j < 3; ++j) std::fill_n(rows[j], frames, 0);
  int32_t* const row_of[3] = {rows[0], rows[1], rows[2]};
  wave_players_run(c, row_of, false, fm, restarts, bit, frames);
}

inline void add_wave_direct_run(const SynthChannel& c, const int32_t (*rows)[ENGINE_BLOCK_FRAMES], int32_t* values,
                                int32_t sounding) {
  const int32_t volume = c.envelope.volume;
  for (int32_t j = 0; j < 3; ++j) {
    for (int32_t k = 0; k < sounding; ++k) values[k] = wrap_add32(values[k], wrap_mul32(rows[j][k], volume) / 128);
  }
}

}  // namespace qev::voice_path
