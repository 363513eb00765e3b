// Copies of a few hot integer loops built for 256-bit integer vectors, chosen
// once at run time where the processor has them. The baseline x86 vectors
// have no 32-bit multiply that keeps the low word, so loops of wrapping
// 32-bit products run several times faster in the wide copy. Both copies
// compute exactly the same words: only the instructions differ.
#pragma once

#include <cstdint>

// Not on Windows: its compilers cannot align the stack to the 32 bytes that
// spilled 256-bit vectors need there.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(_WIN32)
#define QEV_HAVE_WIDE 1
#define QEV_WIDE __attribute__((target("avx2")))
#else
#define QEV_HAVE_WIDE 0
#define QEV_WIDE
#endif

// WebAssembly has one copy, built for its 128-bit vectors. Its compiler's
// cost model leaves loops over interleaved left and right words scalar, so
// those few loops also have a form written in the vectors' own operations
// (simd128_*); it computes the same words as the plain loop.
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#define QEV_HAVE_SIMD128 1
#else
#define QEV_HAVE_SIMD128 0
#endif

// A loop body shared by both copies must be inlined into each, so that each
// is compiled for its own instructions.
#if defined(__GNUC__)
#define QEV_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define QEV_ALWAYS_INLINE inline
#endif

namespace qev {

// The WebAssembly module is downloaded by every page that plays a song, so
// there its size matters more than a few instructions per frame: where
// kCompactLoops holds, loops that have one copy per case for speed (the
// oscillator's, one per waveform selection and with or without FM) share
// fewer copies that compute the same words. Native builds keep every copy.
#if defined(__wasm__)
#define QEV_COMPACT_LOOPS 1
#else
#define QEV_COMPACT_LOOPS 0
#endif
inline constexpr bool kCompactLoops = QEV_COMPACT_LOOPS != 0;

namespace wide_detail {
inline bool& enabled() {
#if QEV_HAVE_WIDE
  static bool wide = __builtin_cpu_supports("avx2");
#else
  static bool wide = false;
#endif
  return wide;
}
}  // namespace wide_detail

// Whether the wide copies run: where the processor has them, unless turned
// off.
inline bool wide_vectors() {
#if QEV_HAVE_WIDE
  return wide_detail::enabled();
#else
  // A constant, so that the compiler leaves out the copies that never run.
  return false;
#endif
}

// A loop with a wide copy is written once, as NAME_any, a function that always
// inlines (QEV_ALWAYS_INLINE); QEV_WIDE_COPY(NAME) then defines NAME_wide, the
// same loop compiled for wide vectors. QEV_WIDE_PICK(NAME, arguments...)
// chooses the copy on every call: NAME_wide where wide_vectors() holds (the
// processor has the vectors, and no test has turned them off), NAME_any
// elsewhere. A loop that is a template over something other than its
// arguments writes its NAME_wide out the same way. The filter's lanes
// (synth/filter.cpp) are the one wide copy written in the vectors' own
// operations (<immintrin.h>): the compiler leaves their 64-bit products and
// divisions scalar.
#define QEV_WIDE_COPY(name)                 \
  template <typename... Args>               \
  QEV_WIDE auto name##_wide(Args... args) { \
    return name##_any(args...);             \
  }
#define QEV_WIDE_PICK(name, ...) (::qev::wide_vectors() ? name##_wide(__VA_ARGS__) : name##_any(__VA_ARGS__))

// Turns the wide copies off (or back on, where the processor has them), so
// that tests can hold both copies to the same results. Not for use while a
// render runs.
inline void wide_set_vectors(bool on) {
#if QEV_HAVE_WIDE
  wide_detail::enabled() = on && __builtin_cpu_supports("avx2");
#else
  (void)on;
#endif
}

#if QEV_HAVE_SIMD128
// Each lane divided by 2048, truncated toward zero as integer division is:
// a negative lane is raised by 2047 before the arithmetic shift.
inline v128_t simd128_div2048(v128_t x) {
  return wasm_i32x4_shr(wasm_i32x4_add(x, wasm_u32x4_shr(wasm_i32x4_shr(x, 31), 21)), 11);
}

// out[i] += in[i] * gain[i % 4] / 2048 (each product wrapping to 32 bits)
// over `words` words, `words` a multiple of 4.
inline void simd128_add_scaled(int32_t* out, const int32_t* in, int32_t words, v128_t gains) {
  for (int32_t i = 0; i < words; i += 4) {
    const v128_t share = simd128_div2048(wasm_i32x4_mul(wasm_v128_load(in + i), gains));
    wasm_v128_store(out + i, wasm_i32x4_add(wasm_v128_load(out + i), share));
  }
}
#endif

}  // namespace qev
