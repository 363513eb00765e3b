// One of a channel's three oscillators: a 24-bit phase accumulator with the
// noise, poly and gated-square registers, and the channel's wave player.
#pragma once

#include <cstdint>

#include "common/wide.h"
#include "common/wrap.h"
#include "synth/channel_flags.h"

#include "synth/wave_player.h"

#if QEV_HAVE_WIDE
#include <immintrin.h>
#endif

namespace qev {

struct SynthEngine;
struct SynthChannel;

struct SynthOscillator {
  uint32_t increment = 0;     // phase step per oversampling pass, 24-bit cycle
  uint32_t phase = 0;         // 0..0xFFFFFF, one cycle
  uint32_t noise = 0;         // noise shift register, 23 bits (15 for short noise)
  uint32_t lfsr_bit = 0;      // gated square state, bit 0
  uint32_t lfsr_period = 0;   // gated square: passes between gate tests, one note cycle
  uint32_t lfsr_counter = 0;  // passes since the last gate test, 0..lfsr_period
  uint32_t lfsr_out = 0;      // gated square output, 0 or 0xFFFF
  uint32_t poly4 = 0;         // 4-bit poly register, 1..15
  uint32_t poly5 = 0;         // 5-bit poly register, 1..31
  uint32_t poly17 = 0;        // 17-bit poly register, nonzero
  WavePlayer player;          // this oscillator's wavetable voice
};

// Seed of the noise register after a reset; the first clock masks it into the
// register's 23- or 15-bit range, so until then the noise reads 0x82CE.
inline constexpr uint32_t OSC_NOISE_SEED = 0xF31782CE;
// Oversampling beyond 2^31 passes would shift by the word width.
inline constexpr uint32_t OSC_MAX_OVERSAMPLE_SHIFT = 31;

// Poly and noise registers are Galois shift registers: shift right, and when
// the bit shifted out was 1, flip the tap bits.
constexpr uint32_t synth_osc_clock_poly(uint32_t reg, uint32_t taps) { return (reg >> 1) ^ ((reg & 1) ? taps : 0u); }

// One clock of the noise register: 23 bits long, or 15 bits for short noise.
constexpr uint32_t synth_osc_clock_noise(uint32_t noise, bool short_noise) {
  if (short_noise) return synth_osc_clock_poly(noise, 0x4100) & 0x7FFF;
  return synth_osc_clock_poly(noise, 0x420000) & 0x7FFFFF;
}

// Triangle of a 24-bit phase: rises 0..0xFFFF over the first half cycle and
// falls back over the second.
inline uint32_t synth_osc_triangle(uint32_t phase) {
  uint32_t v = (phase & 0x800000) ? ~phase : phase;
  return (v >> 7) & 0x1FFFF;
}

// The oscillator components a channel's flags select.
inline constexpr uint32_t OSC_COMPONENTS = CHN_NOISE | CHN_PULSE | CHN_TRIANGLE | CHN_SAW | CHN_LFSR;
// An oscillator with no component selected sits on the zero line.
inline constexpr uint32_t OSC_ZERO_LINE = 0x8000;

// One pass of an oscillator: the selected components combined by bitwise
// AND, or the zero line when none is selected.
inline uint32_t synth_osc_wave(uint32_t flags, uint32_t phase, uint32_t pulse_width, uint32_t noise,
                               uint32_t lfsr_out) {
  const uint32_t sel = flags & OSC_COMPONENTS;
  if (sel == 0) return OSC_ZERO_LINE;
  uint32_t v = 0xFFFFFFFF;
  if (sel & CHN_NOISE) v &= noise & 0xFFFF;
  if (sel & CHN_PULSE) v &= (phase >> 8) >= (pulse_width << 4) ? 0xFFFFu : 0u;
  if (sel & CHN_TRIANGLE) v &= synth_osc_triangle(phase);
  if (sel & CHN_SAW) v &= (phase >> 8) & 0xFFFF;
  if (sel & CHN_LFSR) v &= lfsr_out;
  return v;
}

// Back to the start of a cycle, as hard sync does: phase, noise, poly
// registers and gate counter restart, the wave player rewinds forward; the
// increment, the gate state and the player's rate and playing flag stay.
void synth_osc_reset(SynthOscillator& osc);
// The oscillator's part of that alone; the player's is synth_wave_rewind.
void synth_osc_restart(SynthOscillator& osc);

// Replaces the CHN_WAVEFORM_MASK bits of the channel's flags.
void synth_set_waveform(SynthChannel& channel, uint32_t waveform);

// All oversampling passes of the three oscillators for one output sample; the
// mean of the passes, with fm_offset added to every phase read.
int32_t synth_osc_render(const SynthEngine& engine, SynthChannel& channel, uint32_t fm_offset);
// The oscillator outputs of the next `frames` frames (at most
// ENGINE_BLOCK_FRAMES), as synth_osc_render would give them frame after frame
// with the channel's FM displacement; an FM channel's modulator is stepped
// through the whole run here (the voice update must not step it again), its
// output on each frame going into `fm_outputs` where given (the wavetable of
// an FM channel reads it).
// False, with nothing changed, for a channel that must run frame by frame
// (see synth_osc_runs_ahead). This run form may assume that nothing restarts
// or retunes the oscillators meanwhile (a synced channel renders the
// stretches between its restarts one by one); the oscillator block tests
// (OscillatorBlockTest, plain and gated square, noise, FM) hold it equal to
// synth_osc_render frame by frame.
bool synth_osc_render_block(const SynthEngine& engine, SynthChannel& channel, int32_t* out, int32_t frames,
                            uint32_t* fm_outputs = nullptr);
// Whether synth_osc_render_block takes the channel: not with other
// oversampling than four passes, not while a phase lies outside the cycle
// (the first step masks it in).
bool synth_osc_runs_ahead(const SynthEngine& engine, const SynthChannel& channel);
// Restarts the oscillators of every syncing channel whose source wrapped,
// except those whose outputs were rendered ahead for the run (they restarted
// on their own frames then, and only their wave players rewind here, on the
// frames the run's plan gives).
void synth_osc_sync(SynthEngine& engine);
// The run form of hard sync, for a run of `frames` frames (at most
// ENGINE_BLOCK_FRAMES) of the first `count` channels. It may assume that
// nothing from outside touches the channels during the run. The channels
// that must stay frame by frame (a synced channel whose oscillators cannot
// render ahead, and its sources up the chain):
uint32_t synth_osc_sync_bound(const SynthEngine& engine, int32_t count);
// The restarts of the synced channels not `bound`: restarts[k] holds the
// channels restarted after frame k. Returns those channels, which render
// with synth_osc_render_synced; restarts is left as it was when none.
uint32_t synth_osc_plan_sync(const SynthEngine& engine, int32_t count, uint32_t bound, int32_t frames,
                             uint32_t* restarts);
// Channel `index`'s oscillators over the run, in the stretches between its
// restarts, its FM modulator's output on each frame into `fm_outputs` where
// given; the wave players are left for the wave run forms to move and
// rewind (wave_voice.h). The oscillator tests (OscillatorBlockTest) hold the
// block render to synth_osc_render, and the fill's test (FillRuns, with hard
// sync) holds these restarts to synth_osc_sync frame by frame.
void synth_osc_render_synced(const SynthEngine& engine, SynthChannel& channel, int32_t index, const uint32_t* restarts,
                             int32_t* out, int32_t frames, uint32_t* fm_outputs = nullptr);
// Whether oscillator 0 carries out of its cycle within a frame of four passes
// from `phase` (then advanced to the frame's end): what makes the channels
// synced to it restart. The same steps as the passes take, so it holds for
// any phase and increment.
inline uint32_t synth_osc_frame_wrap(uint32_t& phase, uint32_t increment) {
  uint32_t wrap = 0;
  for (int pass = 0; pass < 4; ++pass) {
    const uint32_t next = phase + increment;
    wrap |= next;
    phase = next & 0xFFFFFF;
  }
  return (wrap >> 24) & 1;
}

// Ring modulation: the modulator's oscillator output, lifted by 0x8000, is a
// unipolar gain of 0..0xFFFF/0x10000 on the carrier (truncating toward zero).
inline int32_t synth_ring_mod(int32_t modulator, int32_t carrier) {
  const int64_t p = (int64_t{modulator} + 0x8000) * int64_t{carrier};
  return wrap32(p / 0x10000);
}

// The run form: a carrier's outputs over a run through its modulator's,
// `ring` holding the modulator's outputs or none for a modulator at 0. It
// may assume that `out` overlaps neither input; the fill's test (FillRuns)
// holds it equal to synth_ring_mod frame by frame.
// Its loop: the same product, split as modulator x carrier plus carrier x
// 0x8000, and divided toward zero by adding 0xFFFF to a negative product
// before the shift, of which only the low 32 bits are kept; in that form
// the wide copy multiplies four frames at a time.
QEV_ALWAYS_INLINE void ring_run_any(const int32_t* ring, const int32_t* carrier, int32_t* out, int32_t frames) {
  for (int32_t k = 0; k < frames; ++k) {
    const int64_t c = carrier[k];
    const int64_t p = int64_t{ring[k]} * c + c * 0x8000;
    const uint64_t rounded = static_cast<uint64_t>(p) + (p < 0 ? 0xFFFFu : 0u);
    out[k] = static_cast<int32_t>(static_cast<uint32_t>(rounded >> 16));
  }
}
#if QEV_HAVE_WIDE
// The wide copy in the vectors' own operations: the compiler's widening of
// each word to 64 bits takes more shuffles than the products themselves.
// The even frames' products come from the low words of the 64-bit lanes and
// the odd frames' from the high words shifted down; each lane's quotient is
// put back where its word came from.
QEV_WIDE inline void ring_run_wide(const int32_t* ring, const int32_t* carrier, int32_t* out, int32_t frames) {
  const __m256i lift = _mm256_set1_epi64x(0x8000);
  const __m256i round = _mm256_set1_epi64x(0xFFFF);
  const __m256i zero = _mm256_setzero_si256();
  int32_t k = 0;
  for (; k + 8 <= frames; k += 8) {
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ring + k));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(carrier + k));
    const __m256i m_odd = _mm256_srli_epi64(m, 32);
    const __m256i c_odd = _mm256_srli_epi64(c, 32);
    __m256i even = _mm256_add_epi64(_mm256_mul_epi32(m, c), _mm256_mul_epi32(c, lift));
    __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(m_odd, c_odd), _mm256_mul_epi32(c_odd, lift));
    even = _mm256_add_epi64(even, _mm256_and_si256(_mm256_cmpgt_epi64(zero, even), round));
    odd = _mm256_add_epi64(odd, _mm256_and_si256(_mm256_cmpgt_epi64(zero, odd), round));
    const __m256i words = _mm256_blend_epi32(_mm256_srli_epi64(even, 16), _mm256_slli_epi64(odd, 16), 0xAA);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), words);
  }
  ring_run_any(ring + k, carrier + k, out + k, frames - k);
}
#else
QEV_WIDE_COPY(ring_run)
#endif

#if QEV_HAVE_SIMD128
// The same in WebAssembly's 128-bit vectors: their widening 32-bit products
// give the 64-bit lanes directly, where the compiler's own form multiplies
// whole 64-bit lanes, which the engines that run the module split into
// several scalar products.
inline void simd128_ring_run(const int32_t* ring, const int32_t* carrier, int32_t* out, int32_t frames) {
  const v128_t lift = wasm_i32x4_splat(0x8000);
  const v128_t round = wasm_i64x2_splat(0xFFFF);
  int32_t k = 0;
  for (; k + 4 <= frames; k += 4) {
    const v128_t m = wasm_v128_load(ring + k);
    const v128_t c = wasm_v128_load(carrier + k);
    v128_t low = wasm_i64x2_add(wasm_i64x2_extmul_low_i32x4(m, c), wasm_i64x2_extmul_low_i32x4(c, lift));
    v128_t high = wasm_i64x2_add(wasm_i64x2_extmul_high_i32x4(m, c), wasm_i64x2_extmul_high_i32x4(c, lift));
    low = wasm_i64x2_add(low, wasm_v128_and(wasm_i64x2_shr(low, 63), round));
    high = wasm_i64x2_add(high, wasm_v128_and(wasm_i64x2_shr(high, 63), round));
    const v128_t words = wasm_i32x4_shuffle(wasm_u64x2_shr(low, 16), wasm_u64x2_shr(high, 16), 0, 2, 4, 6);
    wasm_v128_store(out + k, words);
  }
  ring_run_any(ring + k, carrier + k, out + k, frames - k);
}
#endif

inline void synth_ring_run(const int32_t* ring, const int32_t* carrier, int32_t* out, int32_t frames) {
  if (ring == nullptr) {
    for (int32_t k = 0; k < frames; ++k) out[k] = synth_ring_mod(0, carrier[k]);
    return;
  }
#if QEV_HAVE_SIMD128
  simd128_ring_run(ring, carrier, out, frames);
#else
  QEV_WIDE_PICK(ring_run, ring, carrier, out, frames);
#endif
}

}  // namespace qev
