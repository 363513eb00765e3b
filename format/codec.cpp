/*
 * Packs 16-bit samples into bit planes and unpacks them again, over a bit writer and reader that
 * work least significant bit first. wave_encode may delta code and then Gray code the samples. For
 * each of the 16 planes it picks uniform, run or raw storage, rewinding the writer to replace a
 * run encoding that came out longer than raw. wave_decode reads the same two-bit mode per plane
 * and rebuilds the planes in place. It then undoes Gray before delta, the reverse of the encoder's
 * order, and wave_encode_best keeps the shortest of the four variants.
 */
#include "format/codec.h"

namespace qev {

void bit_reader_init(BitReader& r, const uint8_t* bytes, uint64_t stored_bytes, uint64_t bit_count) {
  r.bytes = bytes;
  // Without a buffer, every bit within bit_count reads as zero and no memory is touched. bit_count
  // splits into whole bytes and leftover bits: 13 bits give whole_bytes 1 and partial_bits 5.
  r.stored_bytes = bytes != nullptr ? stored_bytes : 0;
  r.byte_index = 0;
  r.whole_bytes = bit_count / 8;
  r.bit_index = 0;
  r.partial_bits = static_cast<uint32_t>(bit_count % 8);
}

void bit_writer_put(BitWriter& w, uint32_t bit) {
  // The buffer grows only when the position reaches its end; after a seek back, the bytes already
  // there are reused.
  if (w.byte_index >= w.bytes.size()) w.bytes.resize(w.bytes.size() + 1024, 0);
  const auto m = static_cast<uint8_t>(1u << w.bit_index);
  if (bit != 0) {
    w.bytes[w.byte_index] |= m;
  } else {
    // A zero bit is cleared rather than skipped, which lets a rewound plane overwrite the bits of
    // an abandoned attempt.
    w.bytes[w.byte_index] &= static_cast<uint8_t>(~m);
  }
  if (++w.bit_index == 8) {
    w.bit_index = 0;
    ++w.byte_index;
  }
  // The written length follows the position, so that the buffer reads back
  // through the same fields.
  w.whole_bytes = w.byte_index;
  w.partial_bits = w.bit_index;
}

uint64_t bit_writer_position(const BitWriter& w) { return w.byte_index * 8 + w.bit_index; }

void bit_writer_seek(BitWriter& w, uint64_t pos) {
  w.byte_index = pos / 8;
  w.bit_index = static_cast<uint32_t>(pos % 8);
  w.whole_bytes = w.byte_index;
  w.partial_bits = w.bit_index;
}

std::vector<int16_t> wave_decode(const uint8_t* bytes, uint64_t stored_bytes, uint64_t bit_count, uint32_t n,
                                 uint32_t variant) {
  // Sixteen mode fields are the least any stream holds; failing here spares
  // a large output for a stream that cannot decode.
  if (n == 0 || bit_count < 32) return {};
  BitReader r;
  bit_reader_init(r, bytes, stored_bytes, bit_count);
  // Planes are assembled in place as unsigned 16-bit patterns.
  std::vector<int16_t> x(n, 0);
  auto set = [](int16_t& v, uint16_t m) { v = static_cast<int16_t>(static_cast<uint16_t>(v) | m); };
  for (uint32_t p = 0; p < 16; ++p) {
    const auto mask = static_cast<uint16_t>(1u << p);
    // The two mode bits combine as b0 | b1 << 1: 0 leaves the plane clear, 1 sets it in every
    // sample, 2 reads one raw bit per sample, and 3 reads runs.
    int b0 = bit_reader_get(r);
    int b1 = bit_reader_get(r);
    if (b0 < 0 || b1 < 0) return {};
    switch (b0 | (b1 << 1)) {
      case 0:
        break;
      case 1:
        for (auto& v : x) set(v, mask);
        break;
      case 2:
        for (auto& v : x) {
          int b = bit_reader_get(r);
          if (b < 0) return {};
          if (b != 0) set(v, mask);
        }
        break;
      default: {
        // The first bit gives the value of the first run, and runs then alternate. Each run is at
        // least 1, so i advances on every pass.
        int current = bit_reader_get(r);
        if (current < 0) return {};
        uint32_t i = 0;
        while (i < n) {
          // Elias gamma: z zeros, a one, then the z low bits of the run.
          uint32_t z = 0;
          int b;
          while ((b = bit_reader_get(r)) == 0) {
            // A run of 2^32 or more cannot fit any wave.
            if (++z >= 32) return {};
          }
          if (b < 0) return {};
          uint64_t run = 1;
          for (uint32_t k = 0; k < z; ++k) {
            b = bit_reader_get(r);
            if (b < 0) return {};
            run = (run << 1) | static_cast<uint64_t>(b);
          }
          // A run that passes the last sample rejects the whole stream; the test is written as a
          // subtraction so that i + run cannot overflow.
          if (run > uint64_t{n} - i) return {};
          if (current != 0) {
            for (uint64_t k = 0; k < run; ++k) set(x[i + k], mask);
          }
          i += static_cast<uint32_t>(run);
          current ^= 1;
        }
        break;
      }
    }
  }
  if (variant & WAVE_VARIANT_GRAY) {
    for (auto& v : x) {
      auto g = static_cast<uint16_t>(v);
      // The shifted XORs form a prefix XOR from the top bit down, which inverts the encoder's a ^
      // (a >> 1). Adding 0x8000 then undoes the encoder's offset, since adding and subtracting
      // 0x8000 are the same modulo 2^16.
      g ^= g >> 8;
      g ^= g >> 4;
      g ^= g >> 2;
      g ^= g >> 1;
      v = static_cast<int16_t>(static_cast<uint16_t>(g + 0x8000));
    }
  }
  if (variant & WAVE_VARIANT_DELTA) {
    // A running sum modulo 2^16 reverses the encoder's differences; the first sample was stored
    // relative to 0.
    uint16_t sum = 0;
    for (auto& v : x) {
      sum = static_cast<uint16_t>(sum + static_cast<uint16_t>(v));
      v = static_cast<int16_t>(sum);
    }
  }
  return x;
}

namespace {

// Elias gamma code of r >= 1: k = floor(log2 r) zeros, then bits k..0 of r.
void put_gamma(BitWriter& w, uint32_t r) {
  static constexpr uint32_t masks[5] = {0x2, 0xC, 0xF0, 0xFF00, 0xFFFF0000};
  static constexpr uint32_t shifts[5] = {1, 2, 4, 8, 16};
  uint32_t k = 0;
  uint32_t v = r;
  // Finds k = floor(log2 r) by halving the search. For r = 5 (binary 101) only the 0xC test hits,
  // which shifts v to 1 and gives k = 2, so the code written is 0, 0, then 1, 0, 1.
  for (int t = 4; t >= 0; --t) {
    if ((v & masks[t]) != 0) {
      v >>= shifts[t];
      k += shifts[t];
    }
  }
  for (uint32_t i = 0; i < k; ++i) bit_writer_put(w, 0);
  for (uint32_t i = k + 1; i-- > 0;) bit_writer_put(w, (r >> i) & 1);
}

}  // namespace

PackedWave wave_encode(const int16_t* samples, uint32_t n, uint32_t variant) {
  PackedWave out;
  // Only the two variant bits are recorded in the result.
  out.variant = variant & 3;
  if (n == 0) return out;
  std::vector<uint16_t> x(n);
  for (uint32_t i = 0; i < n; ++i) x[i] = static_cast<uint16_t>(samples[i]);
  if (variant & WAVE_VARIANT_DELTA) {
    uint16_t prev = 0;
    for (auto& v : x) {
      uint16_t cur = v;
      // Unsigned wrap keeps each difference exact: 0x0001 following 0xFFFF stores 0x0002.
      v = static_cast<uint16_t>(cur - prev);
      prev = cur;
    }
  }
  if (variant & WAVE_VARIANT_GRAY) {
    for (auto& v : x) {
      auto a = static_cast<uint16_t>(v + 0x8000);
      v = static_cast<uint16_t>(a ^ (a >> 1));
    }
  }
  BitWriter w;
  for (uint32_t p = 0; p < 16; ++p) {
    const uint32_t first = (x[0] >> p) & 1;
    bool uniform = true;
    for (uint32_t i = 1; i < n && uniform; ++i) uniform = ((x[i] >> p) & 1) == first;
    // p0 marks the start of the plane so that a run encoding can be rewound and replaced.
    const uint64_t p0 = bit_writer_position(w);
    if (uniform) {
      // Writes mode 0 or 1, equal to the plane's constant bit, in two bits.
      bit_writer_put(w, first);
      bit_writer_put(w, 0);
      continue;
    }
    bit_writer_put(w, 1);
    bit_writer_put(w, 1);
    bit_writer_put(w, first);
    uint32_t current = first;
    uint32_t run = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t b = (x[i] >> p) & 1;
      if (b == current) {
        ++run;
      } else {
        put_gamma(w, run);
        current = b;
        run = 1;
      }
    }
    put_gamma(w, run);
    // Raw storage costs n + 2 bits, so runs are kept whenever they cost no more than that.
    if (bit_writer_position(w) - p0 > uint64_t{n} + 2) {
      // Runs cost more than one bit per sample: store the plane raw.
      bit_writer_seek(w, p0);
      bit_writer_put(w, 0);
      bit_writer_put(w, 1);
      for (uint32_t i = 0; i < n; ++i) bit_writer_put(w, (x[i] >> p) & 1);
    }
  }
  out.bit_count = bit_writer_position(w);
  // Trims the 1024-byte growth steps down to the bits written. Bits after bit_count in the last
  // byte may still hold an abandoned attempt; the reader stops at bit_count and never reaches
  // them.
  w.bytes.resize((out.bit_count + 7) / 8);
  out.bytes = std::move(w.bytes);
  return out;
}

PackedWave wave_encode_best(const int16_t* samples, uint32_t n) {
  PackedWave best = wave_encode(samples, n, 0);
  for (uint32_t v = 1; v < 4; ++v) {
    PackedWave e = wave_encode(samples, n, v);
    if (e.bit_count < best.bit_count) best = std::move(e);
  }
  return best;
}

}  // namespace qev
