// A bus run over a whole run of frames at once gives, frame for frame, what
// the chain gives frame by frame, and leaves every effect in the same state:
// reverb taps near, far and almost two seconds back, still and moving
// chorus (reaching back half its line, and round it many times), the crusher
// with and without error feedback, all three together, and a rate so low
// that the reverb's buffer is shorter than a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

#include "common/wide.h"
#include "fx/bus.h"

namespace qev {
namespace {

int32_t loud(int32_t n, uint32_t salt) {
  const uint32_t h = (static_cast<uint32_t>(n) + salt) * 2654435761u;
  return static_cast<int32_t>(h) >> (n % 7 == 0 ? 1 : 15);
}

FxSettings settings(uint32_t flags, int32_t chorus_rate, uint8_t downsample, uint8_t chorus_min, uint8_t chorus_max) {
  FxSettings s{};
  s.flags = flags;
  for (int t = 0; t < FX_TAPS; ++t) {
    const int16_t delay = t == 15 ? 1999 : static_cast<int16_t>(t * t);  // 0 ms reads the frame just stored
    s.taps[static_cast<size_t>(t)] =
        FxTap{delay, static_cast<int16_t>(-35 * t + 80), static_cast<uint8_t>(t * 8), FXTAP_ENABLED};
  }
  s.chorus_rate = static_cast<uint8_t>(chorus_rate);
  s.chorus_min_delay = chorus_min;
  s.chorus_max_delay = chorus_max;
  s.chorus_phase = 40;
  s.crush_bits = 7;
  s.downsample = downsample;
  s.crush_gain = 150;
  return s;
}

TEST(BusRun, SameOutputAndStateAsFrameByFrame) {
  const struct Case {
    uint32_t rate, flags;
    int32_t chorus_rate;
    uint8_t downsample;
    uint8_t chorus_min = 12, chorus_max = 90;
  } cases[] = {
      {44100, FX_REVERB, 0, 0},
      {44100, FX_CHORUS, 0, 0},
      {44100, FX_CHORUS, 37, 0},
      {44100, FX_CRUSH, 0, 3},
      {44100, FX_CRUSH | FX_CRUSH_DITHER, 0, 0},
      {44100, FX_REVERB | FX_CHORUS | FX_CRUSH | FX_CRUSH_DITHER, 11, 2},
      {22050, FX_REVERB | FX_CHORUS, 200, 0},
      {100, FX_REVERB | FX_CRUSH, 0, 1},  // a 200-frame reverb buffer
      // Reads that reach back half the line, swept fast and held still, and
      // a line of 400 frames that a run fills in two.
      {44100, FX_CHORUS, 255, 0, 255, 0},
      {44100, FX_CHORUS, 0, 0, 255, 255},
      {8000, FX_CHORUS, 255, 0, 0, 255},
      {8000, FX_CHORUS, 1, 0, 200, 30},
  };
  const int32_t runs[] = {256, 1, 255, 256, 100, 256, 256, 7, 256};
  // Both copies of the vector loops, where the processor has the wide one.
  for (const bool wide : {true, false}) {
    wide_set_vectors(wide);
    for (const Case& t : cases) {
      FxBus by_frame;
      FxBus ahead;
      fx_bus_init(by_frame, t.rate);
      fx_bus_init(ahead, t.rate);
      const FxSettings s = settings(t.flags, t.chorus_rate, t.downsample, t.chorus_min, t.chorus_max);
      fx_bus_apply(by_frame, s);
      fx_bus_apply(ahead, s);
      int32_t at = 0;
      // Several times round the line and round a fast sweep.
      for (size_t round = 0; round < 4 * std::size(runs); ++round) {
        const int32_t n = runs[round % std::size(runs)];
        std::vector<int32_t> in(2 * static_cast<size_t>(n));
        std::vector<int32_t> expected(2 * static_cast<size_t>(n), 5);
        for (int32_t k = 0; k < n; ++k) {
          in[2 * k] = loud(at + k, 1);
          in[2 * k + 1] = loud(at + k, 99);
          int32_t l = 0;
          int32_t r = 0;
          fx_bus_process(by_frame, in[2 * k], in[2 * k + 1], l, r);
          expected[2 * k] += l;
          expected[2 * k + 1] += r;
        }
        std::vector<int32_t> actual(2 * static_cast<size_t>(n), 5);
        fx_bus_process_block(ahead, in.data(), actual.data(), n);
        ASSERT_EQ(actual, expected) << (wide ? "wide " : "") << "rate " << t.rate << " flags " << t.flags << " frame " << at;
        at += n;
      }
      EXPECT_EQ(ahead.reverb.write_pos, by_frame.reverb.write_pos);
      for (int i = 0; i < FX_REVERB_TAPS; ++i) EXPECT_EQ(ahead.reverb.taps[i].position, by_frame.reverb.taps[i].position);
      EXPECT_EQ(ahead.chorus.write_pos, by_frame.chorus.write_pos);
      EXPECT_EQ(ahead.chorus.lfo_left, by_frame.chorus.lfo_left);
      EXPECT_EQ(ahead.chorus.lfo_right, by_frame.chorus.lfo_right);
      EXPECT_EQ(ahead.crusher.counter, by_frame.crusher.counter);
      EXPECT_EQ(ahead.crusher.error_left, by_frame.crusher.error_left);
      fx_bus_free(by_frame);
      fx_bus_free(ahead);
    }
  }
  wide_set_vectors(true);
}

}  // namespace
}  // namespace qev
