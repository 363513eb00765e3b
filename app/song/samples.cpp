#include "app/song/samples.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qev {

namespace {

// A small linear congruential noise source; the top bits are the most random.
struct Noise {
  uint32_t state;
};

int32_t noise_next(Noise& n) {
  n.state = n.state * 1103515245u + 12345u;
  return static_cast<int32_t>((n.state >> 16) & 0xFFFF) - 0x8000;
}

// Sine of a 16-bit phase from a parabola, within about 0.1% of a true sine:
// more than enough for a drum head. Result in -32767 .. 32767.
int32_t para_sine(uint32_t phase) {
  int32_t x = static_cast<int32_t>(phase & 0xFFFF) - 0x8000;  // -pi .. pi as -32768 .. 32767
  int32_t y = -(x * 4 - ((x * (x < 0 ? -x : x)) >> 13));      // 4x - 4x|x| in 1/8192 units
  // One correction pass (y = 0.225 (y|y| - y) + y) for the peaks.
  int64_t yy = static_cast<int64_t>(y) * (y < 0 ? -y : y) / 32768 - y;
  y += static_cast<int32_t>(yy * 225 / 1000);
  return std::clamp(y, -32767, 32767);
}

// Eight significant bits are plenty for a drum and halve the packed size:
// the low eight bit planes of every sample are then all zero.
int16_t to_sample(int32_t v) {
  v = std::clamp(v, -32768, 32767);
  int32_t q = ((v + 128) >> 8) * 256;
  return static_cast<int16_t>(std::clamp(q, -32768, 32512));
}

void store(WaveEntry& wave, const std::vector<int16_t>& data, uint32_t rate) {
  wave = WaveEntry{};
  wave.sample_rate = rate;
  wave.length = static_cast<uint32_t>(data.size());
  wave.base_note = SONG_SAMPLE_BASE_NOTE;
  wave.data = data;
}

}  // namespace

void song_make_snare(WaveEntry& wave) {
  constexpr uint32_t kRate = 22050;
  constexpr int kLength = 3600;  // 163 ms
  std::vector<int16_t> data(kLength);
  Noise noise{0x5EED1234u};
  int64_t tone_level = 21000 << 16;   // drum head, fades within about 40 ms
  int64_t noise_level = 26000 << 16;  // snares, about 60 ms
  uint32_t phase = 0;
  uint32_t step = 190u * 65536u / kRate;  // 190 Hz head tone
  int32_t smooth = 0;
  for (int i = 0; i < kLength; ++i) {
    // The head tone drops a little in pitch as it fades.
    if ((i & 63) == 0 && step > 150u * 65536u / kRate) --step;
    phase += step;
    int32_t tone = static_cast<int32_t>((para_sine(phase) * (tone_level >> 16)) >> 15);
    // Noise softened by a one-pole low-pass, so the 22 kHz sample is not harsh.
    smooth += (noise_next(noise) - smooth) / 2;
    int32_t hiss = static_cast<int32_t>((static_cast<int64_t>(smooth) * (noise_level >> 16)) >> 15);
    int32_t v = tone + hiss;
    // The last 10% fade to silence so the sample ends cleanly.
    if (i > kLength * 9 / 10) v = v * (kLength - i) / (kLength / 10);
    data[static_cast<size_t>(i)] = to_sample(v);
    tone_level -= tone_level / 880;
    noise_level -= noise_level / 1200;
  }
  store(wave, data, kRate);
}

void song_make_hat(WaveEntry& wave) {
  constexpr uint32_t kRate = 22050;
  constexpr int kLength = 2048;
  std::vector<int16_t> data(kLength);
  Noise noise{0x0BADCAFEu};
  int32_t previous = 0;
  for (int i = 0; i < kLength; ++i) {
    // The difference of white noise leans to the highs, as cymbals do.
    int32_t n = noise_next(noise);
    int32_t v = (n - previous) * 3 / 8;
    previous = n;
    data[static_cast<size_t>(i)] = to_sample(v);
  }
  store(wave, data, kRate);
  wave.flags = WAVE_LOOP;
  wave.loop_begin = 0;
  wave.loop_end = kLength;
}

}  // namespace qev
