#include "format/wave.h"

#include <cstring>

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

}  // namespace

void wave_set_data(WaveEntry& entry, const void* samples, uint32_t n, int32_t format, int32_t channels,
                   int32_t num, int32_t den) {
  if (samples == nullptr || n == 0) {
    entry.data.clear();
    entry.data.shrink_to_fit();
    entry.length = 0;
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
}

void wave_free_data(WaveEntry& entry) {
  entry.data.clear();
  entry.data.shrink_to_fit();
}

}  // namespace qev
