/*
 * Unit tests for the filter. synth_filter_init turns a cutoff and a resonance into a coefficient,
 * a pole and a resonance without touching the running stages. synth_filter_process advances the
 * stages one sample at a time, and the lowpass, highpass and bandpass readers take their outputs
 * from those stages. The run form synth_filter_run is checked against per-sample
 * synth_filter_output over groups of filters, with the wide lanes switched on and off through
 * wide_set_vectors. The engine tests go through synth_set_filter on a fixture channel, which picks
 * the resonance from an index.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "common/wide.h"
#include "synth/filter.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

TEST(Filter, CutoffGivesCoefficientAndPole) {
  // In every row the pole is twice the coefficient minus 2048. For example, 2 x 818 - 2048 = -412,
  // and cutoff 0 gives coefficient 0 and pole -2048.
  struct Case {
    uint32_t cutoff;
    int32_t coefficient, pole;
  } cases[] = {{0, 0, -2048}, {64, 113, -1822}, {512, 818, -412}, {1024, 1433, 818}, {2047, 2047, 2046}};
  for (const Case& c : cases) {
    SynthFilter f;
    // The stages are seeded with nonzero values so that the checks below can tell init left them
    // alone.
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

// Builds a fresh filter, feeds each input sample through synth_filter_process and records the
// chosen output after every step. The result has one value per input.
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

// Takes the vector by value, so the caller's copy stays whole; resizing to n keeps only the first
// n values.
std::vector<int32_t> head(std::vector<int32_t> v, size_t n) {
  v.resize(n);
  return v;
}

TEST(Filter, ConstantInputSequences) {
  const std::vector<int32_t> in(400, 1000);
  // At the first sample the lowpass and highpass outputs add up to the input: 239 + 761 = 1000.
  EXPECT_EQ(head(run(1024, 10, LOW, in), 8), (std::vector<int32_t>{239, 815, 1103, 986, 979, 1009, 988, 999}));
  // After 400 samples of a constant 1000, the lowpass ends near the input while the highpass and
  // bandpass end at 0.
  EXPECT_EQ(run(1024, 10, LOW, in).back(), 996);
  EXPECT_EQ(head(run(1024, 10, HIGH, in), 6), (std::vector<int32_t>{761, 184, -106, 9, 17, -13}));
  EXPECT_EQ(run(1024, 10, HIGH, in).back(), 0);
  EXPECT_EQ(head(run(1024, 10, BAND, in), 3), (std::vector<int32_t>{309, 432, -63}));
  EXPECT_EQ(run(1024, 10, BAND, in).back(), 0);
  // Fully open: the stages sit at the edge of stability and never settle.
  std::vector<int32_t> open = run(2047, 10, LOW, in);
  EXPECT_EQ(open[0], 996);
  // After the first sample the output alternates between 1000 on odd indexes and 992 on even ones
  // for the whole run.
  for (size_t i = 1; i < open.size(); ++i) EXPECT_EQ(open[i], i % 2 ? 1000 : 992) << i;
  // High resonance rings, then circles just above half the input.
  std::vector<int32_t> res = run(1024, 1950, LOW, in);
  EXPECT_EQ(head(res, 6), (std::vector<int32_t>{239, 761, 801, 325, 288, 636}));
  // From sample 300 on, the ringing must stay within 511..515 for a constant input of 1000.
  for (size_t i = 300; i < res.size(); ++i) {
    EXPECT_GE(res[i], 511) << i;
    EXPECT_LE(res[i], 515) << i;
  }
}

TEST(Filter, ClosedFilterHoldsItsStages) {
  const std::vector<int32_t> in{1000, -5000, 32767};
  // Cutoff 0 gives coefficient 0, as in the first test, so the stages stay at zero. Lowpass and
  // bandpass read 0, while highpass returns each input unchanged.
  EXPECT_EQ(run(0, 10, LOW, in), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(run(0, 10, BAND, in), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(run(0, 10, HIGH, in), in);
}

TEST(Filter, OnlyTheLastStageIsClamped) {
  SynthFilter f;
  synth_filter_init(f, 1024, 1950);
  bool stage3_beyond = false;
  // A square wave of plus and minus 30000 that flips every 20 samples, at resonance 1950, must
  // push stage3 past the 16-bit range at least once. Meanwhile stage4 must stay within that range
  // after every sample.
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
  // Uses cutoff 0xFFFF and inputs alternating between INT32_MAX and INT32_MIN. The test passes
  // when stage4 still ends in the 16-bit range.
  synth_filter_init(f, 0xFFFF, 1950);
  for (int i = 0; i < 1000; ++i) synth_filter_process(f, i % 2 ? INT32_MAX : INT32_MIN);
  EXPECT_GE(f.stage4, -32768);
  EXPECT_LE(f.stage4, 32767);
}

// The run form against synth_filter_output, with the wide lanes and without:
// runs of one to nine filters (the lanes go four at a time), each mode,
// sounding for different lengths, with cutoffs far out of range, words at
// the ends of the 32-bit range, and a filter whose products reach the 64-bit
// limit.
TEST(FilterRun, SameWordsAsOneSampleAtATime) {
  constexpr int32_t kFrames = 300;
  struct Case {
    uint32_t cutoff;
    int32_t resonance;
    uint8_t mode;
    int32_t sounding;
    bool loud;  // full-range words rather than samples
  } cases[] = {{1024, 10, FILTER_LOWPASS, 300, false},         {64, 1950, FILTER_LOWPASS, 250, false},
               {2047, 512, FILTER_LOWPASS, 300, true},         {0xFFFF, 1950, FILTER_HIGHPASS, 17, true},
               {300, 1300, FILTER_BANDPASS, 300, false},       {40000, INT32_MAX, FILTER_LOWPASS, 0, true},
               {0, 10, FILTER_HIGHPASS, 299, false},           {900, 512, FILTER_BANDPASS, 1, true},
               {0x8000, INT32_MIN, FILTER_BANDPASS, 300, true}};
  // Number of rows in cases. Slots 0..kCases-1 of the arrays below hold them, and slot kCases
  // holds the edge filter.
  constexpr int kCases = sizeof(cases) / sizeof(cases[0]);
  uint32_t seed = 12345;
  // A fixed-seed linear congruential generator, so every run of the test sees the same words.
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  std::vector<int32_t> inputs[kCases + 1];
  SynthFilter start[kCases + 1];
  for (int i = 0; i < kCases; ++i) {
    synth_filter_init(start[i], cases[i].cutoff, cases[i].resonance);
    // Quiet cases shift the random word right by 16 into a 16-bit range; loud ones keep the full
    // 32-bit word.
    start[i].input = static_cast<int32_t>(next()) >> (cases[i].loud ? 0 : 16);
    start[i].stage1 = static_cast<int32_t>(next()) >> (cases[i].loud ? 0 : 16);
    start[i].stage4 = static_cast<int32_t>(next()) >> 17;
    for (int32_t k = 0; k < kFrames; ++k) {
      const auto word = static_cast<int32_t>(next());
      // Loud inputs put INT32_MIN on every seventh frame. Quiet inputs are shifted right by 17.
      inputs[i].push_back(cases[i].loud ? (k % 7 == 0 ? INT32_MIN : word) : word >> 17);
    }
  }
  // Every word at the bottom of the range: (a + b) * c is 2^63, which wraps.
  SynthFilter& edge = start[kCases];
  edge = SynthFilter{INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};
  inputs[kCases].assign(kFrames, INT32_MIN);
  const uint8_t edge_mode = FILTER_HIGHPASS;

  // Index 9 is the edge filter. The runs vary in length and order, so the four-wide lanes meet
  // full, partial and out-of-order groups.
  const std::vector<std::vector<int>> runs = {
      {0}, {0, 1}, {0, 1, 2}, {1, 0, 2, 5}, {3, 4}, {9, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 9, 0, 1, 2}};
  for (const bool wide : {true, false}) {
    wide_set_vectors(wide);
    for (const std::vector<int>& run : runs) {
      SynthFilter got[kCases + 1];
      SynthFilter want[kCases + 1];
      std::vector<int32_t> values[kCases + 1];
      std::vector<FilterRun> filters;
      for (int i : run) {
        // Each run starts from the same saved state, so got and want begin equal and differ only
        // in how they are advanced.
        got[i] = want[i] = start[i];
        values[i] = inputs[i];
        const uint8_t mode = i == kCases ? edge_mode : cases[i].mode;
        const int32_t sounding = i == kCases ? kFrames : cases[i].sounding;
        filters.push_back(FilterRun{&got[i], mode, values[i].data(), sounding});
      }
      synth_filter_run(filters.data(), static_cast<int32_t>(filters.size()), kFrames);
      for (const FilterRun& r : filters) {
        // The case index is recovered from the pointer's offset into got, because filters holds
        // only the entries of this run.
        const int i = static_cast<int>(r.filter - got);
        for (int32_t k = 0; k < kFrames; ++k) {
          // Frames before sounding must each match one call of synth_filter_output. Later frames
          // must be left as the input.
          const int32_t expected = k < r.sounding ? synth_filter_output(want[i], r.mode, inputs[i][k]) : inputs[i][k];
          ASSERT_EQ(values[i][k], expected) << "wide " << wide << ", filter " << i << ", frame " << k;
        }
        EXPECT_EQ(got[i].input, want[i].input) << i;
        EXPECT_EQ(got[i].stage1, want[i].stage1) << i;
        EXPECT_EQ(got[i].stage2, want[i].stage2) << i;
        EXPECT_EQ(got[i].stage3, want[i].stage3) << i;
        EXPECT_EQ(got[i].stage4, want[i].stage4) << i;
        EXPECT_EQ(got[i].coefficient, want[i].coefficient) << i;
      }
    }
  }
  // Leaves the wide lanes switched on for the tests that follow.
  wide_set_vectors(true);
}

using FilterEngineTest = SynthTest;

TEST_F(FilterEngineTest, SetFilterMasksCutoffAndResonanceIndex) {
  struct Case {
    uint32_t cutoff, index;
    int32_t coefficient, resonance;
  } cases[] = {{1024, 0, 1433, 10}, {512, 1, 818, 512}, {64, 2, 113, 1300}, {2047, 3, 2047, 1950},
               {0x10000 + 1024, 4, 1433, 10}, {0, 7, 0, 1950}};
  // The low two bits of the index choose among 10, 512, 1300 and 1950, so index 4 gives index 0's
  // resonance and index 7 gives index 3's. A cutoff of 0x10000 + 1024 gives the coefficient of
  // 1024.
  for (const Case& c : cases) {
    synth_set_filter(engine, 2, c.cutoff, c.index);
    EXPECT_EQ(ch(2).filter.coefficient, c.coefficient) << c.cutoff;
    EXPECT_EQ(ch(2).filter.resonance, c.resonance) << c.index;
  }
  synth_set_filter(engine, 99, 0, 0);  // no such channel
}

TEST_F(FilterEngineTest, ResetChannelIsFullyOpenWithLowestResonance) {
  // A reset channel matches cutoff 2047 and resonance index 0 from the cases above.
  EXPECT_EQ(ch(0).filter.coefficient, 2047);
  EXPECT_EQ(ch(0).filter.pole, 2046);
  EXPECT_EQ(ch(0).filter.resonance, 10);
}

}  // namespace
}  // namespace qev::test
