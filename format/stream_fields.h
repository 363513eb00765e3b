// Little-endian field reads and writes shared by the song, instrument,
// effect-settings and wave entry readers and by the writer.
//
// A read copies only the bytes the stream still has: a field that the input
// ends inside keeps the bytes it held before (its default) where the input
// is missing, exactly as if the stored little-endian field had been copied
// whole over it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "format/stream.h"

namespace qev {

// Upper bound on the model data one load may hold: records, steps, sequence
// entries, names and wave samples, at the sizes held in memory. A file whose
// counts need more fails to load; counting happens before each allocation.
// (A fuzzing build may lower it, so that inputs stay quick to run.)
#ifndef QEV_LOAD_BUDGET_MIB
#define QEV_LOAD_BUDGET_MIB 256
#endif
inline constexpr uint64_t LOAD_BUDGET_BYTES = uint64_t{QEV_LOAD_BUDGET_MIB} << 20;

struct LoadBudget {
  uint64_t left = LOAD_BUDGET_BYTES;
};

// Takes count x size bytes from the budget; false (and nothing taken) when
// they do not fit.
inline bool load_budget_take(LoadBudget& budget, uint64_t count, uint64_t size) {
  if (size != 0 && count > budget.left / size) return false;
  budget.left -= count * size;
  return true;
}

// Returns true when the whole field was there.
template <typename T>
inline bool stream_get(ByteStream* s, T& field) {
  static_assert(sizeof(T) <= 4);
  uint8_t b[sizeof(T)];
  auto u = static_cast<uint32_t>(static_cast<std::make_unsigned_t<T>>(field));
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  const uint32_t got = stream_read(s, b, 1, sizeof(T));
  u = 0;
  for (size_t i = 0; i < sizeof(T); ++i) u |= uint32_t{b[i]} << (8 * i);
  field = static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
  return got == sizeof(T);
}

// Reads n bytes into dest; missing bytes keep what dest held.
inline void stream_get_bytes(ByteStream* s, void* dest, uint32_t n) {
  if (n != 0) stream_read(s, dest, 1, n);
}

// Consumes and discards n bytes, or what is left of them. Returns false when
// the input ended first.
inline bool stream_skip(ByteStream* s, uint64_t n) {
  uint8_t scratch[4096];
  while (n != 0) {
    auto want = static_cast<uint32_t>(n < sizeof scratch ? n : sizeof scratch);
    uint32_t got = stream_read(s, scratch, 1, want);
    if (got != want) return false;
    n -= want;
  }
  return true;
}

// Reads up to n bytes, appending them to out as they arrive, so that a short
// input that declares a long field costs only what it holds. Returns the
// number of bytes read.
inline uint64_t stream_get_growing(ByteStream* s, std::vector<uint8_t>& out, uint64_t n) {
  uint64_t total = 0;
  while (total < n) {
    uint64_t chunk = n - total < 65536 ? n - total : 65536;
    size_t at = out.size();
    out.resize(at + chunk);
    uint32_t got = stream_read(s, out.data() + at, 1, static_cast<uint32_t>(chunk));
    out.resize(at + got);
    total += got;
    if (got != chunk) break;
  }
  return total;
}

// Little-endian output for the writer.
struct ByteWriter {
  std::vector<uint8_t> bytes;
};

inline void writer_put_u8(ByteWriter& w, uint8_t v) { w.bytes.push_back(v); }
inline void writer_put_u16(ByteWriter& w, uint16_t v) {
  w.bytes.push_back(static_cast<uint8_t>(v));
  w.bytes.push_back(static_cast<uint8_t>(v >> 8));
}
inline void writer_put_u32(ByteWriter& w, uint32_t v) {
  for (int i = 0; i < 4; ++i) w.bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void writer_put_bytes(ByteWriter& w, const void* p, size_t n) {
  if (n == 0) return;
  const size_t at = w.bytes.size();
  w.bytes.resize(at + n);
  std::memcpy(w.bytes.data() + at, p, n);
}
// A stored name: its length byte (at most max_len) and its characters.
inline void writer_put_name(ByteWriter& w, const char* text, size_t capacity, size_t max_len) {
  size_t n = 0;
  while (n < capacity && n < max_len && text[n] != 0) ++n;
  writer_put_u8(w, static_cast<uint8_t>(n));
  writer_put_bytes(w, text, n);
}

}  // namespace qev
