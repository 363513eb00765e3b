#include "synth/filter.h"

#include "synth/engine.h"
#include "synth/voice.h"

namespace qev {
namespace {

// Resonance values selectable by index.
constexpr int32_t kResonance[4] = {10, 512, 1300, 1950};

inline int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Products are taken in 64 bits; only coefficients from cutoffs far outside
// 0..2047 could reach the 64-bit limit, where they wrap.
inline int64_t mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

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

void synth_filter_process(SynthFilter& f, int32_t sample) {
  const int64_t coef = f.coefficient;
  const int64_t pole = f.pole;
  const int64_t old1 = f.stage1, old2 = f.stage2, old3 = f.stage3, old4 = f.stage4;
  // The last stage feeds back into the input.
  const int64_t x = wrap32(int64_t{sample} - mul(old4, f.resonance) / 2048);
  const int32_t s1 = wrap32(mul(x + f.input, coef) / 2048 - mul(pole, old1) / 2048);
  f.input = static_cast<int32_t>(x);
  const int32_t s2 = wrap32(mul(s1 + old1, coef) / 2048 - mul(pole, old2) / 2048);
  const int32_t s3 = wrap32(mul(s2 + old2, coef) / 2048 - mul(pole, old3) / 2048);
  int64_t s4 = mul(s3 + old3, coef) / 2048 - mul(old4, pole) / 2048;
  // Only the last stage is held to the 16-bit range.
  if (s4 < -32768) s4 = -32768;
  if (s4 > 32767) s4 = 32767;
  f.stage1 = s1;
  f.stage2 = s2;
  f.stage3 = s3;
  f.stage4 = static_cast<int32_t>(s4);
}

void synth_set_filter(SynthEngine& e, int32_t channel, uint32_t cutoff, uint32_t resonance_index) {
  if (channel < 0 || static_cast<size_t>(channel) >= e.channels.size()) return;
  synth_filter_init(e.channels[static_cast<size_t>(channel)].filter, cutoff & 0xFFFF, kResonance[resonance_index & 3]);
}

}  // namespace qev
