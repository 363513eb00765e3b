#include "synth/pan.h"

#include "common/quarter_turn.h"
#include "common/wide.h"
#include "common/wrap.h"

namespace qev {

void synth_set_pan(SynthEngine& e, int32_t channel, uint32_t pan) {
  SynthChannel* c = synth_channel_at(e, channel);
  if (c == nullptr) return;
  uint32_t p = pan & 0xFF;
  if (p == c->pan) return;
  if (p > 128) p = 128;
  c->pan = static_cast<uint8_t>(p);
  synth_pan_gains(e, channel);
}

void synth_pan_gains(SynthEngine& e, int32_t channel) {
  SynthChannel* c = synth_channel_at(e, channel);
  if (c == nullptr) return;
  const auto ch = static_cast<size_t>(channel);
  int32_t p = c->pan;
  if (ch < e.host_pan.size()) p += e.host_pan[ch];
  p = p < 0 ? 0 : (p > 128 ? 128 : p);
  // Constant-power law over a quarter circle, pan 64 at 45 degrees.
  c->gain_left = static_cast<int32_t>(kQuarterTurn[p].cos * 2048.0);
  c->gain_right = static_cast<int32_t>(kQuarterTurn[p].sin * 2048.0);
  const int32_t volume = ch < e.host_volume.size() ? e.host_volume[ch] : 128;
  if (volume != 128) {
    c->gain_left = c->gain_left * volume / 128;
    c->gain_right = c->gain_right * volume / 128;
  }
}

namespace {

// Channels' values over a run, panned and added into `out` (left and right
// per frame) in a loop that compiles to vector code. Up to four
// channels that feed the same sum go through one loop, which reads and
// writes the sum once for all of them: the sum wraps, so the order in which
// channels are added to it does not change it.
template <int N>
QEV_ALWAYS_INLINE void pan_voices_any(const PanVoice* const* voices, int32_t* out, int32_t count) {
  const int32_t* y[N];
  int32_t gl[N];
  int32_t gr[N];
  for (int v = 0; v < N; ++v) {
    y[v] = voices[v]->values;
    gl[v] = voices[v]->gain_left;
    gr[v] = voices[v]->gain_right;
  }
  int32_t k = 0;
#if QEV_HAVE_SIMD128
  // Four frames at a time: each voice's four values, spread to left and
  // right, times the voice's gains, into the sums of frames 0-1 and 2-3.
  v128_t gains[N];
  for (int v = 0; v < N; ++v) gains[v] = wasm_i32x4_make(gl[v], gr[v], gl[v], gr[v]);
  for (; k + 4 <= count; k += 4) {
    v128_t low = wasm_v128_load(out + 2 * k);
    v128_t high = wasm_v128_load(out + 2 * k + 4);
    for (int v = 0; v < N; ++v) {
      const v128_t y4 = wasm_v128_load(y[v] + k);
      const v128_t y01 = wasm_i32x4_shuffle(y4, y4, 0, 0, 1, 1);
      const v128_t y23 = wasm_i32x4_shuffle(y4, y4, 2, 2, 3, 3);
      low = wasm_i32x4_add(low, simd128_div2048(wasm_i32x4_mul(y01, gains[v])));
      high = wasm_i32x4_add(high, simd128_div2048(wasm_i32x4_mul(y23, gains[v])));
    }
    wasm_v128_store(out + 2 * k, low);
    wasm_v128_store(out + 2 * k + 4, high);
  }
#endif
  for (; k < count; ++k) {
    int32_t left = out[2 * k];
    int32_t right = out[2 * k + 1];
    for (int v = 0; v < N; ++v) {
      left = wrap_add32(left, synth_pan_share(y[v][k], gl[v]));
      right = wrap_add32(right, synth_pan_share(y[v][k], gr[v]));
    }
    out[2 * k] = left;
    out[2 * k + 1] = right;
  }
}

template <int N>
QEV_WIDE void pan_voices_wide(const PanVoice* const* voices, int32_t* out, int32_t count) {
  pan_voices_any<N>(voices, out, count);
}

template <int N>
void pan_voices_n(const PanVoice* const* voices, int32_t* out, int32_t count) {
  if (wide_vectors()) {
    pan_voices_wide<N>(voices, out, count);
  } else {
    pan_voices_any<N>(voices, out, count);
  }
}

}  // namespace

// Voices that feed the same sum for the same frames go up to four at a time.
void synth_pan_run(const PanVoice* voices, int32_t count) {
  bool done[ENGINE_CHANNELS] = {};
  for (int32_t v = 0; v < count; ++v) {
    if (done[v]) continue;
    const PanVoice* group[4] = {&voices[v]};
    int n = 1;
    for (int32_t w = v + 1; w < count && n < 4; ++w) {
      if (!done[w] && voices[w].out == voices[v].out && voices[w].sounding == voices[v].sounding) {
        group[n++] = &voices[w];
        done[w] = true;
      }
    }
    int32_t* out = voices[v].out;
    const int32_t frames = voices[v].sounding;
    switch (n) {
      case 4: pan_voices_n<4>(group, out, frames); break;
      case 3: pan_voices_n<3>(group, out, frames); break;
      case 2: pan_voices_n<2>(group, out, frames); break;
      default: pan_voices_n<1>(group, out, frames); break;
    }
  }
}

}  // namespace qev
