#include "format/wave.h"

#include <cstring>

#include "format/codec.h"
#include "format/format_internal.h"

namespace qev {
namespace {

int32_t converted(const uint8_t* in, uint64_t index, int32_t format) {
  switch (format) {
    case WAVE_FMT_S16: {
      int16_t v;
      std::memcpy(&v, in + index * 2, 2);
      return v;
    }
    case WAVE_FMT_S8:
      return static_cast<int32_t>(static_cast<int8_t>(in[index])) * 256;
    case WAVE_FMT_U8:
      return (static_cast<int32_t>(in[index]) - 128) * 256;
    default:
      return 0;
  }
}

// Loop points never reach past the samples, so the wavetable voice can
// trust them.
void clamp_loop(WaveEntry& e) {
  if (e.loop_end > e.length) e.loop_end = e.length;
  if (e.loop_begin > e.loop_end) e.loop_begin = e.loop_end;
}

// Upper bound of the bits a successful decode of n samples can use: per
// plane two mode bits, a start bit and at most 1.5 bits per sample (a gamma
// coded run of two costs three bits). Stored bits past it are never looked at.
uint64_t packed_bits_bound(uint32_t n) { return 64 + 24 * uint64_t{n}; }

}  // namespace

void wave_set_data(WaveEntry& entry, const void* samples, uint32_t n, int32_t format, int32_t channels,
                   int32_t num, int32_t den) {
  if (samples == nullptr || n == 0) {
    entry.data.clear();
    entry.data.shrink_to_fit();
    entry.length = 0;
    clamp_loop(entry);
    return;
  }
  if (channels < 1) channels = 1;
  if (den == 0) den = 1;
  const auto* in = static_cast<const uint8_t*>(samples);
  entry.data.assign(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    // Sums and products wrap as 32-bit two's complement values would.
    uint32_t sum = 0;
    for (int32_t c = 0; c < channels; ++c) {
      sum += static_cast<uint32_t>(converted(in, uint64_t{i} * channels + c, format));
    }
    auto s = static_cast<int32_t>(sum);
    if (channels > 1) s /= channels;
    auto prod = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(s) * num));
    int32_t value = (den == -1 && prod == INT32_MIN) ? prod : prod / den;
    entry.data[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
  }
  entry.length = n;
  clamp_loop(entry);
}

void wave_free_data(WaveEntry& entry) {
  entry.data.clear();
  entry.data.shrink_to_fit();
}

bool wave_read_entry_budget(uint32_t v, WaveEntry& e, ByteStream* s, LoadBudget& budget) {
  if (v >= 12) {
    stream_get(s, e.flags);
    stream_get(s, e.sample_rate);
    stream_get(s, e.length);
    stream_get(s, e.loop_begin);
    stream_get(s, e.loop_end);
    stream_get(s, e.base_note);
  }
  clamp_loop(e);
  const uint32_t n = e.length;
  if (n == 0) return true;

  if (v <= 14) {
    // Raw little-endian samples; samples the input lacks are 0.
    if (!load_budget_take(budget, n, sizeof(int16_t))) {
      stream_skip(s, uint64_t{n} * 2);
      return false;
    }
    std::vector<int16_t> data(n, 0);
    uint8_t chunk[4096];
    uint64_t done = 0;
    while (done < n) {
      const uint64_t want = n - done < sizeof chunk / 2 ? n - done : sizeof chunk / 2;
      std::memset(chunk, 0, sizeof chunk);
      const uint32_t got = stream_read(s, chunk, 1, static_cast<uint32_t>(want * 2));
      for (uint64_t k = 0; k < want; ++k) {
        data[done + k] = static_cast<int16_t>(static_cast<uint16_t>(chunk[2 * k] | (chunk[2 * k + 1] << 8)));
      }
      done += want;
      if (got != want * 2) break;
    }
    e.data = std::move(data);
    return true;
  }

  uint32_t bits = 0;
  stream_get(s, bits);
  const uint64_t stored = (uint64_t{bits} + 7) / 8;
  if (!load_budget_take(budget, n, sizeof(int16_t))) {
    stream_skip(s, stored);
    return false;
  }
  // Keep only the bytes a decode can reach; consume the rest.
  const uint64_t keep_bits = bits < packed_bits_bound(n) ? bits : packed_bits_bound(n);
  const uint64_t keep = (keep_bits + 7) / 8;
  std::vector<uint8_t> packed;
  uint64_t got = stream_get_growing(s, packed, keep);
  if (got == keep && stored > keep) stream_skip(s, stored - keep);
  std::vector<int16_t> decoded = wave_decode(packed.data(), packed.size(), keep_bits, n, e.flags >> 3);
  if (!decoded.empty()) e.data = std::move(decoded);
  return true;
}

void wave_read_entry(uint32_t version, WaveEntry& entry, ByteStream* stream) {
  LoadBudget budget;
  wave_read_entry_budget(version, entry, stream, budget);
}

void wave_skip_entry(uint32_t v, ByteStream* s) {
  WaveEntry scratch;
  if (v >= 12) {
    stream_get(s, scratch.flags);
    stream_get(s, scratch.sample_rate);
    stream_get(s, scratch.length);
    stream_get(s, scratch.loop_begin);
    stream_get(s, scratch.loop_end);
    stream_get(s, scratch.base_note);
  }
  if (scratch.length == 0) return;
  if (v <= 14) {
    stream_skip(s, uint64_t{scratch.length} * 2);
    return;
  }
  uint32_t bits = 0;
  stream_get(s, bits);
  stream_skip(s, (uint64_t{bits} + 7) / 8);
}

bool wave_write_entry(ByteWriter& w, const WaveEntry& e) {
  const auto n = static_cast<uint32_t>(e.data.size());
  PackedWave packed;
  uint32_t flags = e.flags;
  if (n != 0) {
    packed = wave_encode_best(e.data.data(), n);
    if (packed.bit_count > UINT32_MAX) return false;
    flags = (flags & ~(WAVE_PACK_DELTA | WAVE_PACK_GRAY)) | (packed.variant << 3);
  }
  writer_put_u32(w, flags);
  writer_put_u32(w, e.sample_rate);
  // The loop is stored as a reader will hold it: within the stored samples.
  const uint32_t loop_end = e.loop_end < n ? e.loop_end : n;
  writer_put_u32(w, n);
  writer_put_u32(w, e.loop_begin < loop_end ? e.loop_begin : loop_end);
  writer_put_u32(w, loop_end);
  writer_put_u16(w, e.base_note);
  if (n != 0) {
    writer_put_u32(w, static_cast<uint32_t>(packed.bit_count));
    writer_put_bytes(w, packed.bytes.data(), packed.bytes.size());
  }
  return true;
}

}  // namespace qev
