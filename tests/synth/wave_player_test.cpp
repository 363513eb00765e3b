#include <gtest/gtest.h>

#include <vector>

#include "synth/fm.h"
#include "synth_fixture.h"

namespace qev::test {
namespace {

// 300 samples, sample i = 10 x i + 5, so interpolated reads show where they fell.
WaveEntry ramp(uint32_t flags, uint32_t loop_begin, uint32_t loop_end) {
  std::vector<int16_t> d(300);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<int16_t>(10 * i + 5);
  return make_wave(std::move(d), flags, loop_begin, loop_end);
}

constexpr uint32_t LOOP = WAVE_LOOP;
constexpr uint32_t PING = WAVE_LOOP | WAVE_PINGPONG;

TEST(WaveAdvance, WrapsReflectsOrStopsAtTheEnds) {
  struct Case {
    const char* name;
    uint32_t flags, loop_begin, loop_end;
    uint32_t direction;
    int64_t position;
    uint32_t increment;
    int64_t want_position;
    uint32_t want_direction;
    uint8_t want_playing;
  } cases[] = {
      {"inside loop", LOOP, 100, 200, 0, pos(150), 0x18000, pos(151.5), 0, 1},
      {"loop end wraps back", LOOP, 100, 200, 0, pos(199.5), 0x18000, pos(101), 0, 1},
      {"ping-pong end reflects", PING, 100, 200, 0, pos(199.5), 0x18000, pos(199), 1, 1},
      {"backward inside loop", PING, 100, 200, 1, pos(150), 0x8000, pos(149.5), 1, 1},
      {"loop begin wraps forward", LOOP, 100, 200, 1, pos(100.5), 0x10000, pos(199.5), 1, 1},
      {"ping-pong begin reflects", PING, 100, 200, 1, pos(100.5), 0x10000, pos(100.5), 0, 1},
      {"just below 0 is not wrapped yet", LOOP, 0, 200, 1, pos(0.5), 0x10000, pos(-0.5), 1, 1},
      {"below -1 wraps", LOOP, 0, 200, 1, pos(-0.5), 0x10000, pos(198.5), 1, 1},
      {"reaching the loop end wraps", LOOP, 100, 200, 0, pos(199), 0x10000, pos(100), 0, 1},
      {"reaching the loop begin stays", LOOP, 100, 200, 1, pos(101), 0x10000, pos(100), 1, 1},
      {"one-shot runs", 0, 0, 0, 0, pos(298), 0x10000, pos(299), 0, 1},
      {"one-shot stops at its length", 0, 0, 0, 0, pos(299), 0x10000, pos(300), 0, 0},
      {"equal loop points: no loop", LOOP, 150, 150, 0, pos(299.5), 0x8000, pos(300), 0, 0},
      {"equal loop points backward", PING, 150, 150, 1, pos(0.5), 0x10000, pos(-0.5), 1, 0},
      {"backward one-shot at 0 plays", 0, 0, 0, 1, pos(1), 0x10000, pos(0), 1, 1},
  };
  for (const Case& k : cases) {
    WaveEntry w = ramp(k.flags, k.loop_begin, k.loop_end);
    WavePlayer p{k.direction, 1, k.position, k.increment};
    synth_wave_advance(p, &w);
    EXPECT_EQ(p.position, k.want_position) << k.name;
    EXPECT_EQ(p.direction, k.want_direction) << k.name;
    EXPECT_EQ(p.playing, k.want_playing) << k.name;
  }
}

TEST(WaveAdvance, IdlePlayersAndMissingDataStandStill) {
  WaveEntry w = ramp(LOOP, 0, 10);
  WavePlayer stopped{0, 0, pos(5), 0x10000};
  synth_wave_advance(stopped, &w);
  EXPECT_EQ(stopped.position, pos(5));

  WavePlayer p{0, 1, pos(5), 0x10000};
  synth_wave_advance(p, nullptr);
  EXPECT_EQ(p.position, pos(5));
  WaveEntry empty = make_wave({}, LOOP, 0, 0);
  synth_wave_advance(p, &empty);
  EXPECT_EQ(p.position, pos(5));
}

TEST(WaveFetch, InterpolatesTowardTheNeighbourInEachDirection) {
  struct Case {
    const char* name;
    uint32_t flags, loop_begin, loop_end;
    uint32_t direction;
    int64_t position;
    int32_t value;
  } cases[] = {
      {"forward whole", 0, 0, 0, 0, pos(7), 75},
      {"forward half", 0, 0, 0, 0, pos(7.5), 80},
      {"forward quarter", 0, 0, 0, 0, pos(7.25), 77},
      {"last sample has no neighbour", 0, 0, 0, 0, pos(299.5), 2995},
      {"past the end", 0, 0, 0, 0, pos(300), 0},
      {"before the start", 0, 0, 0, 0, pos(-0.5), 0},
      {"loop end reads loop begin", LOOP, 100, 200, 0, pos(199.5), 1500},
      {"ping-pong end reads the end sample", PING, 100, 150, 0, pos(149.5), 1500},
      {"backward frac 0 reads the neighbour", 0, 0, 0, 1, pos(7), 65},
      {"backward half", 0, 0, 0, 1, pos(7.5), 70},
      {"backward first sample", 0, 0, 0, 1, pos(0.5), 5},
      {"backward loop begin reads loop end - 1", LOOP, 100, 200, 1, pos(100), 1995},
      {"backward ping-pong begin reads begin + 1", PING, 100, 200, 1, pos(100), 1015},
      {"backward past the end", 0, 0, 0, 1, pos(300), 0},
      {"no interpolation", WAVE_NO_INTERP, 0, 0, 0, pos(7.75), 75},
      {"no interpolation backward", WAVE_NO_INTERP, 0, 0, 1, pos(7.75), 75},
      {"no interpolation past the end", WAVE_NO_INTERP, 0, 0, 0, pos(300), 0},
      {"no interpolation before the start", WAVE_NO_INTERP, 0, 0, 0, pos(-1), 0},
  };
  for (const Case& k : cases) {
    WaveEntry w = ramp(k.flags, k.loop_begin, k.loop_end);
    WavePlayer p{k.direction, 1, 0, 0};
    EXPECT_EQ(synth_wave_fetch(p, &w, k.position), k.value) << k.name;
  }
}

TEST(WaveFetch, NeighboursOutsideTheSampleFallBackToTheSample) {
  // A ping-pong loop at the very end reflects past the last sample going
  // backward; a loop whose end is 0 reflects below the first going forward.
  WaveEntry end = make_wave({100, 200, 300, 400}, PING, 3, 3);
  EXPECT_EQ(synth_wave_fetch(WavePlayer{1, 1, 0, 0}, &end, pos(3)), 400);
  WaveEntry start = make_wave({100, 200, 300, 400}, PING, 0, 0);
  EXPECT_EQ(synth_wave_fetch(WavePlayer{0, 1, 0, 0}, &start, pos(1.5)), 200);

  // A length beyond the data never reads past the data.
  WaveEntry shortdata = make_wave({100, 200, 300, 400});
  shortdata.length = 10;
  EXPECT_EQ(synth_wave_fetch(WavePlayer{}, &shortdata, pos(3.5)), 400);
  EXPECT_EQ(synth_wave_fetch(WavePlayer{}, &shortdata, pos(6)), 0);
}

TEST(WaveFetch, LargeStepsAndTruncationTowardZero) {
  WaveEntry w = make_wave({-32768, 32767, 0, -3});
  WavePlayer fwd{};
  // The sample difference spans 17 bits.
  EXPECT_EQ(synth_wave_fetch(fwd, &w, pos(0) + 0xFFFF), 32766);
  EXPECT_EQ(synth_wave_fetch(fwd, &w, pos(2.5)), -1);  // -1.5 truncates to -1
  WavePlayer back{1, 1, 0, 0};
  EXPECT_EQ(synth_wave_fetch(back, &w, pos(1) + 1), -32767);
}

TEST(WaveFetch, MissingEntryOrDataIsSilent) {
  WaveEntry empty = make_wave({});
  empty.length = 100;
  EXPECT_EQ(synth_wave_fetch(WavePlayer{}, nullptr, pos(1)), 0);
  EXPECT_EQ(synth_wave_fetch(WavePlayer{}, &empty, pos(1)), 0);
  empty.flags = WAVE_NO_INTERP;
  EXPECT_EQ(synth_wave_fetch(WavePlayer{}, &empty, pos(1)), 0);
}

// The same for reads displaced by an FM modulator's outputs, reduced modulo
// the loop: a loop within the data, one longer than the data (reads past it
// add nothing), a ping-pong that turns, and reads that are not interpolated.
TEST(WaveRun, DisplacedReadsAsFrameByFrame) {
  std::vector<int16_t> tone(300);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i * 211) % 1000 * 61 - 30000);
  const struct Case {
    uint32_t flags, loop_begin, loop_end, length;
    uint32_t increment, direction;
    int64_t start;
  } cases[] = {
      {WAVE_LOOP, 100, 300, 300, 70000, 0, pos(250)},
      {WAVE_LOOP, 0, 350, 400, 90000, 0, pos(280)},  // loop beyond the data
      {WAVE_LOOP | WAVE_PINGPONG, 20, 60, 300, 333333, 1, pos(50)},
      {WAVE_LOOP | WAVE_PINGPONG | WAVE_NO_INTERP, 10, 200, 300, 123456, 0, pos(150)},
  };
  std::vector<uint32_t> outputs(256);
  for (size_t k = 0; k < outputs.size(); ++k) outputs[k] = 0x10000 + static_cast<uint32_t>((k * 37) % 2033) - 1016;
  for (const Case& t : cases) {
    WaveEntry w = make_wave(tone, t.flags, t.loop_begin, t.loop_end);
    w.length = t.length;
    const uint64_t span = uint64_t{t.loop_end - t.loop_begin} << 16;
    WavePlayer by_frame{t.direction, 1, t.start, t.increment};
    WavePlayer ahead = by_frame;

    std::vector<int32_t> expected(256, 7);
    std::vector<uint64_t> offsets(256);
    for (size_t k = 0; k < 256; ++k) {
      offsets[k] = synth_fm_wave_offset(outputs[k], span);
      if (by_frame.playing != 0) {
        expected[k] += synth_wave_fetch(by_frame, &w, synth_fm_wave_displace(outputs[k], span, by_frame.position));
      }
      synth_wave_advance(by_frame, &w);
    }
    std::vector<int32_t> actual(256, 7);
    synth_wave_run_displaced(ahead, &w, actual.data(), 256, offsets.data(), span);
    EXPECT_EQ(actual, expected) << "flags " << t.flags;
    EXPECT_EQ(ahead.position, by_frame.position) << "flags " << t.flags;
    EXPECT_EQ(ahead.direction, by_frame.direction) << "flags " << t.flags;
  }
}

}  // namespace
}  // namespace qev::test

namespace qev::test {
namespace {

// A player run over many frames at once adds, frame for frame, what fetching
// and advancing it frame by frame adds, and ends in the same state: forward
// loops, one-shots that end inside the run, ping-pong, backwards, uninterpolated
// and degenerate loops, a length beyond the data, fast and slow increments,
// players that turn round many times within the run.
TEST(WaveRun, SameSamplesAsFrameByFrame) {
  std::vector<int16_t> tone(300);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>((i * 211) % 1000 * 61 - 30000);
  const struct Case {
    uint32_t flags, loop_begin, loop_end, length;
    uint32_t increment, direction;
    int64_t start;
  } cases[] = {
      {WAVE_LOOP, 100, 300, 300, 70000, 0, 0},
      {WAVE_LOOP, 100, 300, 300, 9000000, 0, pos(250)},
      {0, 0, 0, 300, 90000, 0, pos(200)},  // one-shot ends inside the run
      {WAVE_LOOP | WAVE_PINGPONG, 50, 290, 300, 200000, 0, pos(280)},
      {WAVE_LOOP, 100, 300, 300, 70000, 1, pos(150)},
      {0, 0, 0, 300, 50000, 1, pos(40)},
      {WAVE_LOOP | WAVE_NO_INTERP, 10, 200, 300, 123456, 0, 0},
      {WAVE_LOOP, 120, 120, 300, 65536, 0, pos(100)},  // empty loop: plays on to the end
      {WAVE_LOOP, 100, 300, 400, 70000, 0, pos(290)},  // length beyond the data
      {0, 0, 0, 300, 0, 0, pos(10)},                   // playing at increment 0: silent
      {WAVE_LOOP, 100, 299, 300, 65535, 0, pos(298.5)},
      // Ping-pong many times over, uninterpolated, and from the backward leg.
      {WAVE_LOOP | WAVE_PINGPONG | WAVE_NO_INTERP, 20, 60, 300, 700000, 0, pos(30)},
      {WAVE_LOOP | WAVE_PINGPONG, 20, 60, 300, 333333, 1, pos(50)},
      {WAVE_NO_INTERP, 0, 0, 300, 100000, 1, pos(120)},  // backwards one-shot ends
      {WAVE_LOOP | WAVE_PINGPONG, 0, 2, 300, 200000, 1, pos(1)},  // the loop at sample 0
  };
  for (const Case& t : cases) {
    WaveEntry w = make_wave(tone, t.flags, t.loop_begin, t.loop_end);
    w.length = t.length;
    WavePlayer by_frame;
    by_frame.playing = 1;
    by_frame.increment = t.increment;
    by_frame.direction = t.direction;
    by_frame.position = t.start;
    WavePlayer ahead = by_frame;

    std::vector<int32_t> expected(256, 7);
    for (int32_t k = 0; k < 256; ++k) {
      if (by_frame.playing != 0 && by_frame.increment != 0) {
        expected[static_cast<size_t>(k)] += synth_wave_fetch(by_frame, &w, by_frame.position);
      }
      synth_wave_advance(by_frame, &w);
    }
    std::vector<int32_t> actual(256, 7);
    synth_wave_run(ahead, &w, actual.data(), 256);
    EXPECT_EQ(actual, expected) << "flags " << t.flags << " increment " << t.increment;
    EXPECT_EQ(ahead.position, by_frame.position) << "flags " << t.flags;
    EXPECT_EQ(ahead.playing, by_frame.playing) << "flags " << t.flags;
    EXPECT_EQ(ahead.direction, by_frame.direction) << "flags " << t.flags;
  }
}

}  // namespace
}  // namespace qev::test
