#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fx/chorus.h"

namespace qev {
namespace {

struct ChorusFixture {
  Chorus chorus;
  explicit ChorusFixture(uint32_t rate) { chorus_init(chorus, rate); }
  ~ChorusFixture() { chorus_free(chorus); }
  struct Out {
    int32_t left, right;
  };
  Out run(int32_t l, int32_t r) {
    Out o{};
    chorus_process(chorus, l, r, o.left, o.right);
    return o;
  }
};

TEST(Chorus, StartsAsPassThrough) {
  ChorusFixture f(44100);
  EXPECT_EQ(f.chorus.length, 2205);
  for (int32_t n : {1, -70000, 123456789}) {
    const auto o = f.run(n, -n);
    EXPECT_EQ(o.left, n);
    EXPECT_EQ(o.right, -n);
  }
}

TEST(Chorus, SweepLengthAndRightPhase) {
  struct Case {
    uint32_t rate;
    int32_t lfo_rate, phase, period, right;
  };
  const Case cases[] = {
      {44100, 1, 0, 176400, 0},  // four seconds, the whole table
      {44100, 31, 64, 44100, 22050},
      {44100, 31, 128, 44100, 0},      // a whole sweep: in phase again
      {44100, 31, 255, 44100, 43755},  // (44100 x 255 / 128) mod 44100
      {44100, 255, 64, 6681, 3340},
      {8000, 255, 32, 1212, 303},
      {65535, 1, 64, 262140, 131070},
  };
  for (const Case& c : cases) {
    ChorusFixture f(c.rate);
    chorus_set(f.chorus, c.lfo_rate, 10, 30, c.phase);
    EXPECT_EQ(f.chorus.period, c.period) << c.rate << " Hz, rate " << c.lfo_rate;
    EXPECT_EQ(f.chorus.lfo_left, 0);
    EXPECT_EQ(f.chorus.lfo_right, c.right) << c.rate << " Hz, rate " << c.lfo_rate << " phase " << c.phase;
  }
}

TEST(Chorus, SweepTableRisesFromTheMiddleFirst) {
  ChorusFixture f(44100);
  chorus_set(f.chorus, 31, 10, 30, 64);
  // 2 ms at entry 0, 3 ms a quarter on, back to 2 ms, down to 1 ms.
  struct Entry {
    int32_t index, value;
  };
  const Entry up[] = {{0, 22579}, {1, 22580}, {11025, 33868}, {22050, 22579}, {33075, 11289}, {44099, 22577}};
  for (const Entry& e : up) EXPECT_EQ(f.chorus.lfo_table[e.index], e.value) << "entry " << e.index;

  // A minimum above the maximum sweeps between the two all the same, falling first.
  chorus_set(f.chorus, 31, 30, 10, 64);
  const Entry down[] = {{0, 22579}, {1, 22577}, {11025, 11289}, {22050, 22579}, {33075, 33868}, {44099, 22580}};
  for (const Entry& e : down) EXPECT_EQ(f.chorus.lfo_table[e.index], e.value) << "entry " << e.index;
}

TEST(Chorus, SettingAgainRestartsTheReadsButBuildsOnlyOnChange) {
  ChorusFixture f(44100);
  chorus_set(f.chorus, 31, 10, 30, 64);
  for (int i = 0; i < 100; ++i) f.run(0, 0);
  EXPECT_EQ(f.chorus.lfo_left, 100);
  f.chorus.lfo_table[5] = -1;  // marks the table
  chorus_set(f.chorus, 31, 10, 30, 64);
  EXPECT_EQ(f.chorus.lfo_left, 0);
  EXPECT_EQ(f.chorus.lfo_right, 22050);
  EXPECT_EQ(f.chorus.lfo_table[5], -1);  // not rebuilt
  chorus_set(f.chorus, 31, 10, 31, 64);
  EXPECT_NE(f.chorus.lfo_table[5], -1);  // a new maximum rebuilds it
  EXPECT_EQ(f.chorus.max_delay, 31);
}

TEST(Chorus, UnmodulatedDelaysOnlyTheRightSide) {
  ChorusFixture f(44100);
  chorus_set(f.chorus, 40, 10, 30, 0);
  chorus_set(f.chorus, 0, 255, 7, 99);
  EXPECT_EQ(f.chorus.period, 0);
  EXPECT_EQ(f.chorus.lfo_table[0], 1124);  // 4 samples and 100/256
  EXPECT_EQ(f.chorus.min_delay, 10);       // the sweep's limits stay as they were
  EXPECT_EQ(f.chorus.max_delay, 30);
  // A right impulse comes back 4 + 100/256 samples later, spread over two
  // samples; the left input passes straight through.
  std::vector<int32_t> right;
  for (int32_t n = 0; n < 8; ++n) {
    const auto o = f.run(n + 1, n == 0 ? 25600 : 0);
    EXPECT_EQ(o.left, n + 1);
    right.push_back(o.right);
  }
  EXPECT_EQ(right, (std::vector<int32_t>{0, 0, 0, 0, 15600, 10000, 0, 0}));
}

TEST(Chorus, ModulatedReadsOnlyTheRightInput) {
  ChorusFixture f(8000);
  chorus_set(f.chorus, 100, 20, 200, 64);
  for (int n = 0; n < 2000; ++n) {
    const auto o = f.run(30000, 0);
    ASSERT_EQ(o.left, 0);
    ASSERT_EQ(o.right, 0);
  }
  // Once the line holds a constant, every interpolated read returns it.
  for (int n = 0; n < 400; ++n) f.run(0, 777);
  for (int n = 0; n < 2000; ++n) {
    const auto o = f.run(0, 777);
    ASSERT_EQ(o.left, 777);
    ASSERT_EQ(o.right, 777);
  }
}

TEST(Chorus, ReadInterpolatesTowardTheOlderNeighbour) {
  ChorusFixture f(8000);
  // min = max = 2.1 ms: every entry is trunc(204.8 x 21) = 4300, a delay of
  // 16 samples and 204/256.
  chorus_set(f.chorus, 100, 21, 21, 0);
  EXPECT_EQ(f.chorus.lfo_table[0], 4300);
  EXPECT_EQ(f.chorus.lfo_table[f.chorus.period - 1], 4300);
  for (int32_t n = 0; n < 40; ++n) {
    const auto o = f.run(0, 1000 * n);
    if (n < 17) continue;
    // 1000 (n - 16), moved toward 1000 (n - 17) by -204,000 / 256 = -796.875,
    // truncated toward zero.
    EXPECT_EQ(o.right, 1000 * (n - 16) - 796) << n;
    EXPECT_EQ(o.left, o.right) << n;
  }
}

}  // namespace
}  // namespace qev
