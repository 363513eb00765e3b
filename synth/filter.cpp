#include "synth/filter.h"

#include "common/wide.h"
#include "common/wrap.h"
#include "synth/engine.h"

#if QEV_HAVE_WIDE
#include <immintrin.h>
#endif

namespace qev {
namespace {

// Resonance values selectable by index.
constexpr int32_t kResonance[4] = {10, 512, 1300, 1950};

}  // namespace

void synth_filter_init(SynthFilter& f, uint32_t cutoff, int32_t resonance) {
  // coefficient = c + 0.8 c (1 - c/2048) in 2048 fixed point; a cutoff
  // beyond 2047 is computed in the same 32-bit words.
  const int32_t c = wrap32(cutoff);
  const int32_t shaped = wrap32((int64_t{c} * 1638) >> 11);
  const int32_t bend = wrap32(int64_t{shaped} * (int64_t{2048} - c));
  f.coefficient = wrap32(int64_t{c} + bend / 2048);
  f.pole = wrap32(int64_t{2} * f.coefficient - 2048);
  f.resonance = resonance;
}

void synth_set_filter(SynthEngine& e, int32_t channel, uint32_t cutoff, uint32_t resonance_index) {
  SynthChannel* c = synth_channel_at(e, channel);
  if (c == nullptr) return;
  synth_filter_init(c->filter, cutoff & 0xFFFF, kResonance[resonance_index & 3]);
}

namespace {

// Up to four filters of a run go through one loop as lanes: each is a chain
// of dependent products, so lanes side by side keep the processor busy.
constexpr int kLanes = 4;

// A group of lanes over frames [from, to): the filters, their output modes
// and values. All lanes sound to at least `to`.
struct LaneGroup {
  SynthFilter* filter[kLanes];
  uint8_t mode[kLanes];
  int32_t* values[kLanes];
};

// The scalar lanes, two at a time at most (more would not stay in the
// registers): each filter's words held in locals for the whole stretch (the
// values it writes cannot then be taken for them), with
// synth_filter_process's own arithmetic.
template <int N, bool LowOnly>
void filter_lanes_any(SynthFilter* const* filter, const uint8_t* mode, int32_t* const* values, int32_t from,
                      int32_t to) {
  if constexpr (N > 2) {
    filter_lanes_any<2, LowOnly>(filter, mode, values, from, to);
    filter_lanes_any<N - 2, LowOnly>(filter + 2, mode + 2, values + 2, from, to);
  } else {
    SynthFilter f[N];
    for (int l = 0; l < N; ++l) f[l] = *filter[l];
    for (int32_t k = from; k < to; ++k) {
      for (int l = 0; l < N; ++l) {
        synth_filter_process(f[l], values[l][k]);
        if constexpr (LowOnly) {
          values[l][k] = synth_filter_lowpass(f[l]);
        } else {
          values[l][k] = mode[l] == FILTER_HIGHPASS   ? synth_filter_highpass(f[l])
                         : mode[l] == FILTER_BANDPASS ? synth_filter_bandpass(f[l])
                                                      : synth_filter_lowpass(f[l]);
        }
      }
    }
    for (int l = 0; l < N; ++l) *filter[l] = f[l];
  }
}

#if QEV_HAVE_WIDE
// The wide lanes: one filter in each 64-bit lane of 256-bit vectors, its
// words in the low half of the lane. The compiler leaves
// synth_filter_process's 64-bit products and truncating divisions scalar, so
// this form is written in the vectors' own operations; it computes the same
// words:
// - (a + b) * c, a and b 32-bit words, is a * c + b * c (32 by 32 bits
//   signed, into 64), modulo 2^64 as the 64-bit product wraps, if ever; the
//   product of a stage's input with the coefficient is kept for the next
//   frame, whose stage adds it as the input before.
// - The low word of t / 2048 (truncating) is that of (t + 2047 where t is
//   negative) shifted right by 11 bits, logical or arithmetic alike. The
//   shifted value holds the whole quotient in 53 bits, so flipping bit 52 of
//   both sides of a difference gives the difference of the signed
//   quotients, which the clamp of the last stage needs whole.
QEV_WIDE inline __m256i div2048_low(__m256i t) {
  // t + 2047 where t's sign bit is set, else t.
  const __m256i biased = _mm256_add_epi64(t, _mm256_set1_epi64x(2047));
  const __m256i rounded = _mm256_castpd_si256(
      _mm256_blendv_pd(_mm256_castsi256_pd(t), _mm256_castsi256_pd(biased), _mm256_castsi256_pd(t)));
  return _mm256_srli_epi64(rounded, 11);
}

// The lanes' words, a field of each filter in turn.
QEV_WIDE inline __m256i gather(const LaneGroup& g, int n, int32_t SynthFilter::*field) {
  alignas(32) int64_t w[kLanes] = {};
  for (int l = 0; l < n; ++l) w[l] = (*g.filter[l]).*field;
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(w));
}

QEV_WIDE inline void scatter(const LaneGroup& g, int n, int32_t SynthFilter::*field, __m256i v) {
  alignas(32) int64_t w[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(w), v);
  for (int l = 0; l < n; ++l) (*g.filter[l]).*field = static_cast<int32_t>(w[l]);
}

template <int N, bool LowOnly>
QEV_WIDE void filter_lanes_wide(const LaneGroup& g, int32_t from, int32_t to) {
  const __m256i coef = gather(g, N, &SynthFilter::coefficient);
  const __m256i pole = gather(g, N, &SynthFilter::pole);
  const __m256i res = gather(g, N, &SynthFilter::resonance);
  __m256i in = gather(g, N, &SynthFilter::input);
  __m256i s1 = gather(g, N, &SynthFilter::stage1);
  __m256i s2 = gather(g, N, &SynthFilter::stage2);
  __m256i s3 = gather(g, N, &SynthFilter::stage3);
  __m256i s4 = gather(g, N, &SynthFilter::stage4);
  // Each stage's input before, times the coefficient.
  __m256i p0 = _mm256_mul_epi32(in, coef);
  __m256i p1 = _mm256_mul_epi32(s1, coef);
  __m256i p2 = _mm256_mul_epi32(s2, coef);
  __m256i p3 = _mm256_mul_epi32(s3, coef);
  const __m256i flip = _mm256_set1_epi64x(int64_t{1} << 52);
  const __m256i top = _mm256_set1_epi64x(32767);
  const __m256i bottom = _mm256_set1_epi64x(-32768);
  alignas(32) int64_t high_lanes[kLanes] = {};
  alignas(32) int64_t band_lanes[kLanes] = {};
  for (int l = 0; l < N; ++l) {
    high_lanes[l] = g.mode[l] == FILTER_HIGHPASS ? -1 : 0;
    band_lanes[l] = g.mode[l] == FILTER_BANDPASS ? -1 : 0;
  }
  const __m256i high = _mm256_load_si256(reinterpret_cast<const __m256i*>(high_lanes));
  const __m256i band = _mm256_load_si256(reinterpret_cast<const __m256i*>(band_lanes));
  int32_t* const v0 = g.values[0];
  int32_t* const v1 = g.values[N > 1 ? 1 : 0];
  int32_t* const v2 = g.values[N > 2 ? 2 : 0];
  int32_t* const v3 = g.values[N > 3 ? 3 : 0];
  for (int32_t k = from; k < to; ++k) {
    __m128i low_in = _mm_cvtsi32_si128(v0[k]);
    if constexpr (N > 1) low_in = _mm_insert_epi32(low_in, v1[k], 2);
    __m256i sample = _mm256_castsi128_si256(low_in);
    if constexpr (N > 2) {
      __m128i high_in = _mm_cvtsi32_si128(v2[k]);
      if constexpr (N > 3) high_in = _mm_insert_epi32(high_in, v3[k], 2);
      sample = _mm256_inserti128_si256(sample, high_in, 1);
    }
    // The last stage feeds back into the input.
    in = _mm256_sub_epi64(sample, div2048_low(_mm256_mul_epi32(s4, res)));
    const __m256i q0 = _mm256_mul_epi32(in, coef);
    s1 = _mm256_sub_epi64(div2048_low(_mm256_add_epi64(q0, p0)), div2048_low(_mm256_mul_epi32(s1, pole)));
    p0 = q0;
    const __m256i q1 = _mm256_mul_epi32(s1, coef);
    s2 = _mm256_sub_epi64(div2048_low(_mm256_add_epi64(q1, p1)), div2048_low(_mm256_mul_epi32(s2, pole)));
    p1 = q1;
    const __m256i q2 = _mm256_mul_epi32(s2, coef);
    s3 = _mm256_sub_epi64(div2048_low(_mm256_add_epi64(q2, p2)), div2048_low(_mm256_mul_epi32(s3, pole)));
    p2 = q2;
    const __m256i q3 = _mm256_mul_epi32(s3, coef);
    const __m256i whole = _mm256_sub_epi64(_mm256_xor_si256(div2048_low(_mm256_add_epi64(q3, p3)), flip),
                                           _mm256_xor_si256(div2048_low(_mm256_mul_epi32(s4, pole)), flip));
    p3 = q3;
    // Only the last stage is held to the 16-bit range.
    const __m256i below_top = _mm256_blendv_epi8(whole, top, _mm256_cmpgt_epi64(whole, top));
    s4 = _mm256_blendv_epi8(below_top, bottom, _mm256_cmpgt_epi64(bottom, below_top));
    __m256i out = s4;
    if constexpr (!LowOnly) {
      const __m256i difference = _mm256_sub_epi32(s3, s4);
      const __m256i tripled = _mm256_add_epi32(difference, _mm256_add_epi32(difference, difference));
      out = _mm256_blendv_epi8(out, _mm256_sub_epi32(in, s4), high);
      out = _mm256_blendv_epi8(out, tripled, band);
    }
    const __m128i low_out = _mm256_castsi256_si128(out);
    v0[k] = _mm_cvtsi128_si32(low_out);
    if constexpr (N > 1) v1[k] = _mm_extract_epi32(low_out, 2);
    if constexpr (N > 2) {
      const __m128i high_out = _mm256_extracti128_si256(out, 1);
      v2[k] = _mm_cvtsi128_si32(high_out);
      if constexpr (N > 3) v3[k] = _mm_extract_epi32(high_out, 2);
    }
  }
  scatter(g, N, &SynthFilter::input, in);
  scatter(g, N, &SynthFilter::stage1, s1);
  scatter(g, N, &SynthFilter::stage2, s2);
  scatter(g, N, &SynthFilter::stage3, s3);
  scatter(g, N, &SynthFilter::stage4, s4);
}
#endif

template <int N, bool LowOnly>
void filter_lanes(const LaneGroup& g, int32_t from, int32_t to) {
#if QEV_HAVE_WIDE
  if (wide_vectors()) {
    filter_lanes_wide<N, LowOnly>(g, from, to);
    return;
  }
#endif
  filter_lanes_any<N, LowOnly>(g.filter, g.mode, g.values, from, to);
}

template <int N>
void filter_lanes(const LaneGroup& g, int32_t from, int32_t to) {
  bool low_only = true;
  for (int l = 0; l < N; ++l) low_only = low_only && g.mode[l] == FILTER_LOWPASS;
  if (low_only) {
    filter_lanes<N, true>(g, from, to);
  } else {
    filter_lanes<N, false>(g, from, to);
  }
}

}  // namespace

// The filters go in groups of up to four lanes, longest sounding first; a
// group runs all its lanes to the end of its shortest, then goes on without
// it.
void synth_filter_run(const FilterRun* runs, int32_t count, int32_t frames) {
  int32_t order[ENGINE_CHANNELS];
  int32_t length[ENGINE_CHANNELS];
  for (int32_t v = 0; v < count; ++v) {
    length[v] = runs[v].sounding < frames ? runs[v].sounding : frames;
    int32_t at = v;
    for (; at > 0 && length[order[at - 1]] < length[v]; --at) order[at] = order[at - 1];
    order[at] = v;
  }
  for (int32_t first = 0; first < count; first += kLanes) {
    int n = count - first < kLanes ? static_cast<int>(count - first) : kLanes;
    LaneGroup g{};
    for (int l = 0; l < n; ++l) {
      const FilterRun& r = runs[order[first + l]];
      g.filter[l] = r.filter;
      g.mode[l] = r.mode;
      g.values[l] = r.values;
    }
    for (int32_t from = 0; n > 0;) {
      const int32_t to = length[order[first + n - 1]];
      if (to > from) {
        switch (n) {
          case 4: filter_lanes<4>(g, from, to); break;
          case 3: filter_lanes<3>(g, from, to); break;
          case 2: filter_lanes<2>(g, from, to); break;
          default: filter_lanes<1>(g, from, to); break;
        }
        from = to;
      }
      --n;
    }
  }
}

}  // namespace qev
