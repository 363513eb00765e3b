#include "fx/reverb.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace qev {

void reverb_init(Reverb& reverb, uint32_t sample_rate) {
  delete[] reverb.buffer;
  reverb = Reverb{};
  const auto rate = static_cast<int32_t>(std::min(sample_rate, FX_MAX_SAMPLE_RATE));
  reverb.sample_rate = rate;
  if (rate > 0) {
    reverb.buffer = new (std::nothrow) int32_t[2 * static_cast<size_t>(2 * rate)]();
    if (reverb.buffer != nullptr) reverb.size = 2 * rate;
  }
  for (int32_t i = 0; i < FX_REVERB_TAPS; ++i) reverb_set_tap(reverb, i, 100 * i + 50, -30 * (i + 1), 64);
}

void reverb_free(Reverb& reverb) {
  delete[] reverb.buffer;
  reverb.buffer = nullptr;
  reverb.size = 0;
  reverb.write_pos = 0;
}

void reverb_set_tap(Reverb& reverb, int32_t index, int32_t delay_ms, int32_t gain, int32_t pan) {
  if (index < 0 || index >= FX_REVERB_TAPS) return;
  ReverbTap& tap = reverb.taps[index];

  // Within two seconds the tap never trails by more than the whole buffer, so
  // the dividend below stays non-negative; a delay of exactly two seconds
  // lands on the write position itself.
  delay_ms = std::clamp(delay_ms, 0, REVERB_MAX_DELAY_MS);
  gain = std::min(gain, REVERB_MAX_GAIN);

  tap.delay_ms = delay_ms;
  if (reverb.size > 0) {
    tap.position = ((delay_ms * reverb.sample_rate) / -1000 + reverb.write_pos + reverb.size) % reverb.size;
  } else {
    tap.position = 0;
  }

  if (gain < REVERB_SILENT_GAIN) {
    tap.gain_left = 0;
    tap.gain_right = 0;
    return;
  }
  // Level on a logarithmic scale: 0 is unity (2048), -100 a tenth, +100 ten
  // times; the pan angle runs over a quarter turn like the channel panning.
  const auto level = static_cast<int32_t>(std::pow(10.0, gain * 0.01) * 2048.0);
  const double angle = std::clamp(pan, 0, 128) * 0.012271846303085129;
  tap.gain_left = static_cast<int32_t>(level * std::cos(angle));
  tap.gain_right = static_cast<int32_t>(level * std::sin(angle));
}

}  // namespace qev
