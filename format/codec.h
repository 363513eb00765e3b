// Lossless packing of 16-bit wave samples into bit planes.
//
// Each of the 16 planes (least significant first) is stored as all zeros, all
// ones, one raw bit per sample, or alternating runs in Elias gamma. Before the
// planes are cut, samples may be delta coded, Gray coded around 0x8000, or
// both: the four variants (bit 0 delta, bit 1 Gray). Bits are stored least
// significant first within each byte.
#pragma once

#include <cstdint>
#include <vector>

namespace qev {

inline constexpr uint32_t WAVE_VARIANT_DELTA = 0x1;
inline constexpr uint32_t WAVE_VARIANT_GRAY = 0x2;

// Reads exactly bit_count bits from bytes, then reports the end. Bytes past
// stored_bytes (input that ended early) read as zeros.
struct BitReader {
  const uint8_t* bytes = nullptr;
  uint64_t byte_index = 0;
  uint64_t whole_bytes = 0;   // bit_count / 8
  uint32_t bit_index = 0;     // next bit within the current byte
  uint32_t partial_bits = 0;  // bit_count % 8
  uint64_t stored_bytes = 0;
};

// Writes bits into a buffer that grows 1024 bytes at a time. Its position can
// be moved back: bits are set or cleared explicitly, so a rewrite replaces
// whatever an abandoned attempt left there.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t byte_index = 0;
  uint64_t whole_bytes = 0;
  uint32_t bit_index = 0;
  uint32_t partial_bits = 0;
};

struct PackedWave {
  std::vector<uint8_t> bytes;  // ceil(bit_count / 8) bytes
  uint64_t bit_count = 0;
  uint32_t variant = 0;
};

void bit_reader_init(BitReader& r, const uint8_t* bytes, uint64_t stored_bytes, uint64_t bit_count);
// Next bit (0 or 1), or -1 at the end of the data.
inline int bit_reader_get(BitReader& r) {
  if (r.byte_index >= r.whole_bytes && (r.byte_index > r.whole_bytes || r.bit_index >= r.partial_bits)) {
    return -1;
  }
  int bit = r.byte_index < r.stored_bytes ? (r.bytes[r.byte_index] >> r.bit_index) & 1 : 0;
  if (++r.bit_index == 8) {
    r.bit_index = 0;
    ++r.byte_index;
  }
  return bit;
}

void bit_writer_put(BitWriter& w, uint32_t bit);
uint64_t bit_writer_position(const BitWriter& w);
void bit_writer_seek(BitWriter& w, uint64_t bit_position);

// Decodes bit_count bits of packed data into n samples; an empty vector when
// the bits run out before the 16th plane ends or a run passes the last
// sample. Bits after the 16th plane are ignored. n must be at least 1.
std::vector<int16_t> wave_decode(const uint8_t* bytes, uint64_t stored_bytes, uint64_t bit_count, uint32_t n,
                                 uint32_t variant);
// The same over a buffer that holds all ceil(bit_count / 8) bytes.
inline std::vector<int16_t> wave_decode(const uint8_t* bytes, uint64_t bit_count, uint32_t n, uint32_t variant) {
  return wave_decode(bytes, (bit_count + 7) / 8, bit_count, n, variant);
}
// Packs n samples (n at least 1) in the given variant.
PackedWave wave_encode(const int16_t* samples, uint32_t n, uint32_t variant);
// The shortest of the four variants; the lowest variant wins a tie.
PackedWave wave_encode_best(const int16_t* samples, uint32_t n);

}  // namespace qev
