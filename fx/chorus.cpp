#include "fx/chorus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace qev {

void chorus_setup(Chorus& chorus, uint32_t sample_rate) {
  chorus_free(chorus);
  chorus = Chorus{};
  const auto rate = static_cast<int32_t>(std::min(sample_rate, FX_MAX_SAMPLE_RATE));
  chorus.sample_rate = rate;
  chorus.length = rate / 20;
}

bool chorus_allocate(Chorus& chorus) {
  if (chorus.line != nullptr) return true;
  if (chorus.length == 0) return false;
  // Zeroed memory straight from the allocator: only the part of the sweep
  // table a sweep fills becomes resident.
  chorus.line = static_cast<int32_t*>(std::calloc(2 * static_cast<size_t>(chorus.length), sizeof(int32_t)));
  chorus.lfo_table = static_cast<int32_t*>(std::calloc(4 * static_cast<size_t>(chorus.sample_rate), sizeof(int32_t)));
  if (chorus.line == nullptr || chorus.lfo_table == nullptr) {
    chorus_free(chorus);
    return false;
  }
  return true;
}

void chorus_init(Chorus& chorus, uint32_t sample_rate) {
  chorus_setup(chorus, sample_rate);
  chorus_allocate(chorus);
}

void chorus_free(Chorus& chorus) {
  std::free(chorus.line);
  std::free(chorus.lfo_table);
  chorus.line = nullptr;
  chorus.lfo_table = nullptr;
  chorus.write_pos = 0;
  chorus.lfo_left = 0;
  chorus.lfo_right = 0;
  chorus.period = 0;
}

void chorus_set(Chorus& chorus, int32_t rate, int32_t min_delay, int32_t max_delay, int32_t phase) {
  rate = std::clamp(rate, 0, 255);
  const int32_t b = std::clamp(min_delay, 0, 255);
  const int32_t m = std::clamp(max_delay, 0, 255);
  phase = std::clamp(phase, 0, 255);

  chorus.lfo_left = 0;
  chorus.lfo_right = 0;
  if (chorus.lfo_table == nullptr) {
    chorus.period = 0;
    return;
  }
  if (rate == 0) {
    // A fixed delay in entry 0; both reads stay there.
    chorus.period = 0;
    chorus.lfo_table[0] = (chorus.sample_rate * b) / 10000;
    return;
  }

  // At least 20 Hz here, so the sweep has at least 3 entries and at most
  // 4 x sample rate (rate 1), the table's size.
  const int32_t old_period = chorus.period;
  chorus.period = (chorus.sample_rate * 40) / (rate + 9);
  chorus.lfo_right = ((chorus.period * phase) / 128) % chorus.period;
  if (chorus.period == old_period && b == chorus.min_delay && m == chorus.max_delay) return;

  chorus.min_delay = b;
  chorus.max_delay = m;
  // The sweep starts at the middle of b..m and rises first; 0.0256 x rate
  // turns tenths of a millisecond into 1/256 sample. With b above m, h is
  // negative and the sweep runs between the two all the same. Delays stay
  // below 25.6 ms, inside the 50 ms line; the remainder only guards that.
  const double h = 0.5 * (m - b);
  const double scale = 0.0256 * chorus.sample_rate;
  const int32_t limit = chorus.length * 256;
  for (int32_t i = 0; i < chorus.period; ++i) {
    const double delay = scale * ((b + h) + h * std::sin(2.0 * std::numbers::pi * i / chorus.period));
    chorus.lfo_table[i] = static_cast<int32_t>(delay) % limit;
  }
}

void chorus_process_run(Chorus& chorus, const int32_t* in, int32_t* out, int32_t frames) {
  if (chorus.line == nullptr || frames <= 0) {
    for (int32_t k = 0; k < frames; ++k) chorus_process(chorus, in[2 * k], in[2 * k + 1], out[2 * k], out[2 * k + 1]);
    return;
  }
  // A copy of the chorus: its line's stores cannot then be taken for stores
  // to its positions, which would have to be read back every frame.
  Chorus c = chorus;
  for (int32_t k = 0; k < frames; ++k) chorus_process(c, in[2 * k], in[2 * k + 1], out[2 * k], out[2 * k + 1]);
  chorus.write_pos = c.write_pos;
  chorus.lfo_left = c.lfo_left;
  chorus.lfo_right = c.lfo_right;
}

}  // namespace qev
