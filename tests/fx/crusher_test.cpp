#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fx/crusher.h"

namespace qev {
namespace {

Crusher make_crusher(uint32_t rate, int32_t downsample, int32_t bits, int32_t dither, int32_t gain) {
  Crusher c{};
  crusher_init(c, rate);
  crusher_set(c, downsample, bits, dither, gain);
  return c;
}

// Outputs for a run of inputs fed to both sides, which must agree.
std::vector<int32_t> run_left(Crusher& c, const std::vector<int32_t>& in) {
  std::vector<int32_t> out;
  for (int32_t x : in) {
    int32_t l = 0;
    int32_t r = 0;
    crusher_process(c, x, x, l, r);
    EXPECT_EQ(l, r);
    out.push_back(l);
  }
  return out;
}

TEST(Crusher, BitMasksRoundTowardMinusInfinity) {
  struct Case {
    int32_t bits, in, out;
  };
  const Case cases[] = {
      {0, 12345, 12345},      // mask all ones
      {4, 1000, 992},         //
      {4, -1, -16},           //
      {4, -16, -16},          //
      {16, 32767, -32768},    // everything falls to the bottom
      {16, -32768, -32768},   //
      {32, 1001, 1001},       // bits wrap at 32
      {36, 1000, 992},        // 36 acts as 4
      {255, 1000, -32768},    // 255 acts as 31
      {4, 100007, 100000},    // high bits survive without error feedback
      {4, -40001, -40016},    //
      {0, 2147483647, -1},    // held whole; x 128 then wraps at 32 bits
  };
  for (const Case& k : cases) {
    Crusher c = make_crusher(44100, 0, k.bits, 0, 128);
    EXPECT_EQ(run_left(c, {k.in}), std::vector<int32_t>{k.out}) << "bits " << k.bits << " in " << k.in;
  }
}

TEST(Crusher, ErrorFeedbackAveragesToTheInput) {
  Crusher c = make_crusher(44100, 0, 4, 8, 128);
  EXPECT_EQ(run_left(c, std::vector<int32_t>(6, 1000)), (std::vector<int32_t>{992, 1008, 992, 1008, 992, 1008}));
  EXPECT_EQ(c.error_left, 0);
}

TEST(Crusher, ErrorFeedbackClampsToSixteenBits) {
  Crusher c = make_crusher(44100, 0, 0, 1, 128);
  // 40,000 is held at the top and its excess of 7,233 lifts the next value;
  // -40,000 is held at the bottom and its shortfall lowers the next.
  EXPECT_EQ(run_left(c, {40000, 0, 0, -40000, 0}), (std::vector<int32_t>{32767, 7233, 0, -32768, -7232}));
  EXPECT_EQ(c.error_left, 0);
}

TEST(Crusher, HoldsEachValueForPeriodPlusOneSamples) {
  struct Case {
    uint32_t rate;
    int32_t downsample, period;
    std::vector<int32_t> out;  // for inputs 1, 2, 3, 4, 5, 6, 7
  };
  const std::vector<Case> cases = {
      {44100, 0, 0, {1, 2, 3, 4, 5, 6, 7}},
      {44100, 1, 1, {0, 2, 2, 4, 4, 6, 6}},  // the first output holds the initial 0
      {22050, 3, 1, {0, 2, 2, 4, 4, 6, 6}},  // 3 x 22050 / 44100, truncated
      {44100, 3, 3, {0, 0, 0, 4, 4, 4, 4}},
      {65535, 255, 378, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    Crusher c = make_crusher(k.rate, k.downsample, 0, 0, 128);
    EXPECT_EQ(c.period, k.period);
    EXPECT_EQ(run_left(c, {1, 2, 3, 4, 5, 6, 7}), k.out) << k.rate << " Hz, downsample " << k.downsample;
  }
}

TEST(Crusher, ShorterPeriodTakesEffectAtOnce) {
  Crusher c = make_crusher(44100, 100, 0, 0, 128);
  EXPECT_EQ(run_left(c, {5, 6, 7}), (std::vector<int32_t>{0, 0, 0}));
  crusher_set(c, 1, -1, -1, -1);
  EXPECT_EQ(run_left(c, {8, 9, 10, 11}), (std::vector<int32_t>{8, 8, 10, 10}));
}

TEST(Crusher, OutputGainTruncatesTowardZero) {
  struct Case {
    int32_t gain, in, out;
  };
  const Case cases[] = {
      {128, -1000, -1000}, {0, 30000, 0}, {255, 1000, 1992}, {255, -1000, -1992}, {64, -3, -1}, {1, 127, 0},
  };
  for (const Case& k : cases) {
    Crusher c = make_crusher(44100, 0, 0, 0, k.gain);
    EXPECT_EQ(run_left(c, {k.in}), std::vector<int32_t>{k.out}) << "gain " << k.gain << " in " << k.in;
  }
}

TEST(Crusher, NegativeSettingsKeepWhatTheyHad) {
  Crusher c = make_crusher(44100, 2, 4, 8, 64);
  crusher_set(c, 5, -1, -1, -1);
  EXPECT_EQ(c.period, 5);  // the downsample value is always applied
  EXPECT_EQ(c.mask, static_cast<int32_t>(0xFFFFFFF0u));
  EXPECT_EQ(c.dither, 8);
  EXPECT_EQ(c.gain, 64);

  // A new init clears the held values and errors and restores unity gain,
  // but keeps mask, period and error feedback.
  run_left(c, {1000, 1000});
  crusher_init(c, 44100);
  EXPECT_EQ(c.gain, 128);
  EXPECT_EQ(c.held_left, 0);
  EXPECT_EQ(c.error_left, 0);
  EXPECT_EQ(c.counter, 0);
  EXPECT_EQ(c.period, 5);
  EXPECT_EQ(c.dither, 8);
  EXPECT_EQ(c.mask, static_cast<int32_t>(0xFFFFFFF0u));
}

}  // namespace
}  // namespace qev
