/*
 * Tests the synth engine's setup, its per-tick callback scheduling during stereo fills, and the
 * final sample store. Each fixture test starts from synth_init at 44100 Hz and ends with
 * synth_free. The fill length is given in bytes, four per stereo frame, so 8000 bytes render at
 * most 2000 frames. TickLog reaches the engine as the callback's user pointer, and log_tick
 * records sample_counter on each call; it can also stop a fill or change the tick rate from inside
 * the tick.
 */
#include <gtest/gtest.h>

#include <vector>

#include "synth/engine.h"

using namespace qev;

namespace {

struct TickLog {
  SynthEngine* engine = nullptr;
  std::vector<uint64_t> at;  // sample_counter at each tick
  int stop_at_call = -1;     // 0-based call that reports the end
  // When nonzero, every tick calls synth_set_tick_rate with this value; zero leaves the rate
  // alone.
  int32_t set_rate_to = 0;
};

int32_t log_tick(void* user) {
  auto* log = static_cast<TickLog*>(user);
  log->at.push_back(log->engine->sample_counter);
  if (log->set_rate_to != 0) synth_set_tick_rate(*log->engine, static_cast<uint32_t>(log->set_rate_to));
  // Returns 0 on the call whose 0-based index equals stop_at_call, which the tests show ends the
  // fill, and 1 on any other call so rendering goes on. With the default of -1 no call ever stops
  // the fill.
  return static_cast<int>(log->at.size()) - 1 == log->stop_at_call ? 0 : 1;
}

struct Engine : ::testing::Test {
  SynthEngine e;
  void SetUp() override { synth_init(e, 44100, 1); }
  void TearDown() override { synth_free(e); }
};

}  // namespace

TEST_F(Engine, InitBuildsTablesAndResetsChannels) {
  EXPECT_EQ(e.curve_table[4], 1);
  EXPECT_EQ(e.curve_table[8], 4);
  EXPECT_EQ(e.curve_table[1020], 65025);
  EXPECT_EQ(e.curve_table[1023], 65344);
  EXPECT_EQ(e.level_table[0], 0);
  EXPECT_EQ(e.level_table[1], 161);
  EXPECT_EQ(e.level_table[15], 32767);
  EXPECT_EQ(e.oversample_shift, 2u);
  synth_reserve_channels(e, 7);
  EXPECT_EQ(e.channel_count, 7);
  // The channel vector keeps 32 slots whatever count is reserved, and the request for 40 below is
  // clamped to 32.
  ASSERT_EQ(e.channels.size(), 32u);
  for (int i = 0; i < 7; ++i) {
    const SynthChannel& c = e.channels[i];
    EXPECT_EQ(c.pulse_width, 1024);
    EXPECT_EQ(c.pan, 64);
    EXPECT_EQ(c.gain_left, 1448);
    EXPECT_EQ(c.gain_right, 1448);
    EXPECT_EQ(c.sync_source, i);
    EXPECT_EQ(c.osc[2].noise, 0xF31782CEu);
    EXPECT_EQ(c.osc[0].poly17, 1u);
  }
  EXPECT_EQ(e.channels[7].pulse_width, 0);  // beyond the count: left zero
  synth_reserve_channels(e, 40);
  EXPECT_EQ(e.channel_count, 32);
}

TEST_F(Engine, SampleRateKeepsLow16Bits) {
  SynthEngine big;
  synth_init(big, 96000, 1);
  // Only the low 16 bits of the rate are kept: 96000 - 65536 = 30464.
  EXPECT_EQ(big.sample_rate, 30464u);
  synth_free(big);
}

TEST_F(Engine, TicksFallEverySamplesPerTickAcrossFills) {
  TickLog log;
  log.engine = &e;
  synth_set_tick_callback(e, log_tick, &log, 50);
  // 44100 / 50 = 882 frames between ticks.
  EXPECT_EQ(e.samples_per_tick, 882u);
  std::vector<int16_t> buf(2 * 2000, 0);
  synth_fill_stereo(e, buf.data(), 8000);
  EXPECT_EQ(e.frames_rendered, 2000);
  // The first tick falls at frame 0, before anything is rendered, and the next ones follow every
  // 882 frames.
  EXPECT_EQ(log.at, (std::vector<uint64_t>{0, 882, 1764}));
  // The countdown carries into the next buffer: next tick at frame 2646.
  synth_fill_stereo(e, buf.data(), 4000);
  EXPECT_EQ(log.at.back(), 2646u);
}

TEST_F(Engine, TickReportingTheEndStopsTheFillEarly) {
  TickLog log;
  log.engine = &e;
  log.stop_at_call = 1;
  synth_set_tick_callback(e, log_tick, &log, 50);
  std::vector<int16_t> buf(2 * 2000, 0x1234);
  synth_fill_stereo(e, buf.data(), 8000);
  // Call 0 at frame 0 continues and call 1 at frame 882 reports the end. Frames 0 to 881 are
  // rendered and the countdown is left at 881 for the next fill.
  EXPECT_EQ(e.frames_rendered, 882);
  EXPECT_EQ(buf[2 * 882], 0x1234);  // the rest keeps what the caller put there
  EXPECT_EQ(e.tick_countdown, 881u);
  log.stop_at_call = -1;
  synth_fill_stereo(e, buf.data(), 8000);
  ASSERT_GE(log.at.size(), 3u);
  EXPECT_EQ(log.at[2], 882u + 881u);
}

TEST_F(Engine, NoCallbackRendersEveryFrameAndCountdownStands) {
  std::vector<int16_t> buf(2 * 2000, 0);
  synth_fill_stereo(e, buf.data(), 8002);  // a partial frame is not rendered
  EXPECT_EQ(e.frames_rendered, 2000);
  EXPECT_EQ(e.tick_countdown, 0u);
}

TEST_F(Engine, ReRegisteringKeepsTheCountdownModuloTheNewRate) {
  TickLog log;
  log.engine = &e;
  synth_set_tick_callback(e, log_tick, &log, 50);
  std::vector<int16_t> buf(2 * 100, 0);
  // The tick at frame 0 reloads the countdown to 881, and the 99 frames after it bring it to 782.
  synth_fill_stereo(e, buf.data(), 400);  // countdown now 881 - 99 = 782
  EXPECT_EQ(e.tick_countdown, 782u);
  synth_set_tick_callback(e, log_tick, &log, 100);  // 441 frames per tick
  // Re-registering reduces the pending countdown modulo the new period, 782 % 441 = 341.
  // sample_counter reads 0 afterwards even though 100 frames were rendered.
  EXPECT_EQ(e.tick_countdown, 782u % 441u);
  EXPECT_EQ(e.sample_counter, 0u);
}

TEST_F(Engine, ExtremeRatesStillTick) {
  TickLog log;
  log.engine = &e;
  synth_set_tick_callback(e, log_tick, &log, 0x10000);  // low 16 bits 0: one tick per second
  EXPECT_EQ(e.samples_per_tick, 44100u);
  synth_set_tick_callback(e, log_tick, &log, 60000);  // faster than the sample rate
  EXPECT_EQ(e.samples_per_tick, 1u);
  std::vector<int16_t> buf(2 * 10, 0);
  synth_fill_stereo(e, buf.data(), 40);
  // One frame per tick, so the 10 frames of a 40-byte fill give 10 ticks.
  EXPECT_EQ(log.at.size(), 10u);
}

TEST_F(Engine, RateCommandInsideTheTickReentersTheLock) {
  TickLog log;
  log.engine = &e;
  log.set_rate_to = 100;
  synth_set_tick_callback(e, log_tick, &log, 50);
  std::vector<int16_t> buf(2 * 1000, 0);
  synth_fill_stereo(e, buf.data(), 4000);
  EXPECT_EQ(e.samples_per_tick, 441u);
  // The rate set inside the first tick already governs the countdown that tick starts, so the
  // later ticks fall 441 frames apart.
  EXPECT_EQ(log.at, (std::vector<uint64_t>{0, 441, 882}));
}

TEST(FrameStore, DividesByFourAndSaturates) {
  struct Case {
    int32_t mixed;
    int16_t existing;
    int16_t stored;
  } cases[] = {
      {140000, 0, 32767},  {-131076, 0, -32768}, {-131075, 0, -32768}, {92668, 0, 23167},
      {-7, 0, -1},         {7, 0, 1},            {4000, 32000, 32767}, {-4000, -32000, -32768},
      {4000, -1000, 0},
  };
  for (const Case& c : cases) {
    // The mixed value is divided by four, truncating toward zero, then added to the existing
    // sample and clamped to the int16 range. For example, 92668 gives 23167, -7 gives -1, and 4000
    // onto 32000 gives 33000, which is clamped to 32767.
    EXPECT_EQ(synth_store_sample(c.mixed, c.existing), c.stored) << c.mixed << " onto " << c.existing;
  }
}
