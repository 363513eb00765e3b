#include <gtest/gtest.h>

#include <vector>

#include "synth/filter.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

TEST(Filter, CutoffGivesCoefficientAndPole) {
  struct Case {
    uint32_t cutoff;
    int32_t coefficient, pole;
  } cases[] = {{0, 0, -2048}, {64, 113, -1822}, {512, 818, -412}, {1024, 1433, 818}, {2047, 2047, 2046}};
  for (const Case& c : cases) {
    SynthFilter f;
    f.stage1 = 7;
    f.stage4 = -9;
    f.input = 3;
    synth_filter_init(f, c.cutoff, 1300);
    EXPECT_EQ(f.coefficient, c.coefficient) << c.cutoff;
    EXPECT_EQ(f.pole, c.pole) << c.cutoff;
    EXPECT_EQ(f.resonance, 1300);
    // The stages keep their values.
    EXPECT_EQ(f.stage1, 7);
    EXPECT_EQ(f.stage4, -9);
    EXPECT_EQ(f.input, 3);
  }
}

enum Output { LOW, HIGH, BAND };

std::vector<int32_t> run(uint32_t cutoff, int32_t resonance, Output out, const std::vector<int32_t>& input) {
  SynthFilter f;
  synth_filter_init(f, cutoff, resonance);
  std::vector<int32_t> r;
  for (int32_t s : input) {
    synth_filter_process(f, s);
    r.push_back(out == LOW ? synth_filter_lowpass(f) : out == HIGH ? synth_filter_highpass(f) : synth_filter_bandpass(f));
  }
  return r;
}

std::vector<int32_t> head(std::vector<int32_t> v, size_t n) {
  v.resize(n);
  return v;
}

TEST(Filter, ConstantInputSequences) {
  const std::vector<int32_t> in(400, 1000);
  EXPECT_EQ(head(run(1024, 10, LOW, in), 8), (std::vector<int32_t>{239, 815, 1103, 986, 979, 1009, 988, 999}));
  EXPECT_EQ(run(1024, 10, LOW, in).back(), 996);
  EXPECT_EQ(head(run(1024, 10, HIGH, in), 6), (std::vector<int32_t>{761, 184, -106, 9, 17, -13}));
  EXPECT_EQ(run(1024, 10, HIGH, in).back(), 0);
  EXPECT_EQ(head(run(1024, 10, BAND, in), 3), (std::vector<int32_t>{309, 432, -63}));
  EXPECT_EQ(run(1024, 10, BAND, in).back(), 0);
  // Fully open: the stages sit at the edge of stability and never settle.
  std::vector<int32_t> open = run(2047, 10, LOW, in);
  EXPECT_EQ(open[0], 996);
  for (size_t i = 1; i < open.size(); ++i) EXPECT_EQ(open[i], i % 2 ? 1000 : 992) << i;
  // High resonance rings, then circles just above half the input.
  std::vector<int32_t> res = run(1024, 1950, LOW, in);
  EXPECT_EQ(head(res, 6), (std::vector<int32_t>{239, 761, 801, 325, 288, 636}));
  for (size_t i = 300; i < res.size(); ++i) {
    EXPECT_GE(res[i], 511) << i;
    EXPECT_LE(res[i], 515) << i;
  }
}

TEST(Filter, ClosedFilterHoldsItsStages) {
  const std::vector<int32_t> in{1000, -5000, 32767};
  EXPECT_EQ(run(0, 10, LOW, in), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(run(0, 10, BAND, in), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(run(0, 10, HIGH, in), in);
}

TEST(Filter, OnlyTheLastStageIsClamped) {
  SynthFilter f;
  synth_filter_init(f, 1024, 1950);
  bool stage3_beyond = false;
  for (int i = 0; i < 4000; ++i) {
    synth_filter_process(f, (i / 20) % 2 ? 30000 : -30000);
    ASSERT_GE(f.stage4, -32768);
    ASSERT_LE(f.stage4, 32767);
    if (f.stage3 > 32767 || f.stage3 < -32768) stage3_beyond = true;
  }
  EXPECT_TRUE(stage3_beyond);
}

TEST(Filter, HugeInputsAndCutoffsStayDefined) {
  // Far outside the usual range: the arithmetic wraps instead of overflowing.
  SynthFilter f;
  synth_filter_init(f, 0xFFFF, 1950);
  for (int i = 0; i < 1000; ++i) synth_filter_process(f, i % 2 ? INT32_MAX : INT32_MIN);
  EXPECT_GE(f.stage4, -32768);
  EXPECT_LE(f.stage4, 32767);
}

using FilterEngineTest = SynthTest;

TEST_F(FilterEngineTest, SetFilterMasksCutoffAndResonanceIndex) {
  struct Case {
    uint32_t cutoff, index;
    int32_t coefficient, resonance;
  } cases[] = {{1024, 0, 1433, 10}, {512, 1, 818, 512}, {64, 2, 113, 1300}, {2047, 3, 2047, 1950},
               {0x10000 + 1024, 4, 1433, 10}, {0, 7, 0, 1950}};
  for (const Case& c : cases) {
    synth_set_filter(engine, 2, c.cutoff, c.index);
    EXPECT_EQ(ch(2).filter.coefficient, c.coefficient) << c.cutoff;
    EXPECT_EQ(ch(2).filter.resonance, c.resonance) << c.index;
  }
  synth_set_filter(engine, 99, 0, 0);  // no such channel
}

TEST_F(FilterEngineTest, ResetChannelIsFullyOpenWithLowestResonance) {
  EXPECT_EQ(ch(0).filter.coefficient, 2047);
  EXPECT_EQ(ch(0).filter.pole, 2046);
  EXPECT_EQ(ch(0).filter.resonance, 10);
}

}  // namespace
}  // namespace qev::test
