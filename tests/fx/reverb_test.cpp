#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fx/reverb.h"

namespace qev {
namespace {

struct ReverbFixture {
  Reverb reverb;
  explicit ReverbFixture(uint32_t rate) { reverb_init(reverb, rate); }
  ~ReverbFixture() { reverb_free(reverb); }
  // Silences every tap, so a test can listen to one at a time.
  void silence_all() {
    for (int i = 0; i < FX_REVERB_TAPS; ++i) reverb_set_tap(reverb, i, 0, -762, 0);
  }
};

// Writes a left impulse and then silence; returns how many further frames
// pass before tap 0 (the only one sounding) returns it, or -1.
int32_t echo_distance(Reverb& reverb, int32_t max_frames) {
  int32_t l = 0;
  int32_t r = 0;
  reverb_write(reverb, 1000, 0);
  for (int32_t n = 0; n <= max_frames; ++n) {
    if (n > 0) reverb_write(reverb, 0, 0);
    reverb_read(reverb, l, r);
    if (l != 0) return n;
  }
  return -1;
}

TEST(Reverb, DefaultTapsAreCentredAndFallByThirtyHundredths) {
  ReverbFixture f(44100);
  EXPECT_EQ(f.reverb.size, 88200);
  const int32_t expected[FX_REVERB_TAPS] = {725, 363, 181, 91, 45, 22, 11, 5, 2, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < FX_REVERB_TAPS; ++i) {
    const ReverbTap& t = f.reverb.taps[i];
    EXPECT_EQ(t.delay_ms, 100 * i + 50) << "tap " << i;
    EXPECT_EQ(t.gain_left, expected[i]) << "tap " << i;
    EXPECT_EQ(t.gain_right, expected[i]) << "tap " << i;
    // Trails the write position (0) by delay x 44.1 frames.
    EXPECT_EQ(t.position, 88200 - (100 * i + 50) * 441 / 10) << "tap " << i;
  }
}

TEST(Reverb, TapGainsFromLevelAndPan) {
  struct Case {
    int32_t gain, pan, left, right;
  };
  const Case cases[] = {
      {0, 0, 2048, 0},          // unity, hard left
      {0, 128, 0, 2048},        // unity, hard right
      {0, 64, 1448, 1448},      // centre
      {-100, 0, 204, 0},        // a tenth
      {-30, 0, 1026, 0},        // about a half
      {100, 0, 20480, 0},       // ten times
      {-100, 32, 188, 78},      // between left and centre
      {-761, 0, 0, 0},          // computed, but rounds to nothing
      {-762, 0, 0, 0},          // silenced outright
      {-30000, 64, 0, 0},       //
      {0, -5, 2048, 0},         // pan below 0 acts as 0
      {0, 300, 0, 2048},        // pan above 128 acts as 128
      {600, 0, 2048000000, 0},  // the loudest tap
      {601, 0, 2048000000, 0},  // louder gains are limited to it
      {32767, 64, 1448154687, 1448154687},
  };
  ReverbFixture f(44100);
  for (const Case& c : cases) {
    reverb_set_tap(f.reverb, 3, 10, c.gain, c.pan);
    EXPECT_EQ(f.reverb.taps[3].gain_left, c.left) << "gain " << c.gain << " pan " << c.pan;
    EXPECT_EQ(f.reverb.taps[3].gain_right, c.right) << "gain " << c.gain << " pan " << c.pan;
  }
}

TEST(Reverb, TapDelayInFrames) {
  struct Case {
    uint32_t rate;
    int32_t delay_ms, distance, stored_ms;
  };
  const Case cases[] = {
      {44100, 0, 0, 0},          // reads the frame just written
      {44100, 1, 44, 1},         // truncated from 44.1
      {44100, 1000, 44100, 1000},
      {44100, 1999, 88155, 1999},
      {44100, 2000, 0, 2000},    // the whole buffer: the frame just written
      {44100, 2001, 0, 2000},    // longer delays are limited to two seconds
      {44100, 65535, 0, 2000},   // the largest stored delay
      {44100, -5, 0, 0},         // negative delays act as 0
      {8000, 3, 24, 3},
      {65535, 1999, 131004, 1999},
  };
  for (const Case& c : cases) {
    ReverbFixture f(c.rate);
    f.silence_all();
    reverb_set_tap(f.reverb, 0, c.delay_ms, 0, 0);
    EXPECT_EQ(f.reverb.taps[0].delay_ms, c.stored_ms);
    EXPECT_EQ(echo_distance(f.reverb, f.reverb.size), c.distance) << c.rate << " Hz, " << c.delay_ms << " ms";
  }
}

TEST(Reverb, EachSideEchoesItsOwnInputThroughItsPanGain) {
  ReverbFixture f(8000);
  f.silence_all();
  reverb_set_tap(f.reverb, 2, 0, 0, 64);   // 1448 each side
  reverb_set_tap(f.reverb, 7, 0, -100, 0);  // 204 on the left only
  int32_t l = 0;
  int32_t r = 0;
  reverb_write(f.reverb, 0, 10000);
  reverb_read(f.reverb, l, r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 7070);  // 1448 x 10000 / 2048, truncated
  reverb_write(f.reverb, -10000, 0);
  reverb_read(f.reverb, l, r);
  // Each tap's share is truncated toward zero before it is added.
  EXPECT_EQ(l, -7070 + -996);
  EXPECT_EQ(r, 0);
}

TEST(Reverb, ProductsWrapAtThirtyTwoBits) {
  ReverbFixture f(8000);
  f.silence_all();
  reverb_set_tap(f.reverb, 0, 0, 600, 0);  // 2,048,000,000
  int32_t l = 0;
  int32_t r = 0;
  reverb_write(f.reverb, 2, 0);
  reverb_read(f.reverb, l, r);
  EXPECT_EQ(l, -97152);  // (2,048,000,000 x 2 mod 2^32, signed) / 2048
}

TEST(Reverb, MovingATapReadsFromTheNewDistanceAtOnce) {
  ReverbFixture f(8000);
  f.silence_all();
  reverb_set_tap(f.reverb, 0, 500, 0, 128);
  int32_t l = 0;
  int32_t r = 0;
  for (int32_t n = 1; n <= 16000; ++n) reverb_write(f.reverb, 0, n);  // fill with a ramp
  reverb_set_tap(f.reverb, 0, 100, 0, 128);
  reverb_write(f.reverb, 0, 16001);
  reverb_read(f.reverb, l, r);
  EXPECT_EQ(r, 16001 - 800);
}

TEST(Reverb, WithoutBufferStoresNothingAndReadsSilence) {
  ReverbFixture f(0);
  EXPECT_EQ(f.reverb.buffer, nullptr);
  EXPECT_EQ(f.reverb.size, 0);
  reverb_set_tap(f.reverb, 0, 1000, 0, 0);
  reverb_set_tap(f.reverb, 16, 1000, 0, 0);  // no such tap: ignored
  reverb_set_tap(f.reverb, -1, 1000, 0, 0);
  int32_t l = 1;
  int32_t r = 1;
  reverb_write(f.reverb, 5000, 5000);
  reverb_read(f.reverb, l, r);
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 0);
}

}  // namespace
}  // namespace qev
