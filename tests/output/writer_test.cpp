// The writer and message threads over a virtual device that plays buffers
// only when the test says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/device_player.h"
#include "output/output.h"
#include "output/state.h"
#include "output/virtual_device.h"
#include "player/player.h"
#include "tools/songgen/generator.h"

using namespace qev;
using namespace std::chrono_literals;

namespace {

bool all_bytes(const std::vector<uint8_t>& data, uint8_t value) {
  return std::all_of(data.begin(), data.end(), [&](uint8_t b) { return b == value; });
}

struct TickCount {
  std::atomic<int32_t> calls{0};
  int32_t end_at_call = -1;  // 1-based call that reports the end of the song
};

int32_t count_tick(void* user) {
  auto* t = static_cast<TickCount*>(user);
  int32_t n = t->calls.fetch_add(1) + 1;
  return n == t->end_at_call ? 0 : 1;
}

struct Writer : ::testing::Test {
  SynthEngine engine;
  VirtualDevice* device = nullptr;

  void SetUp() override {
    synth_init(engine, 44100, 1);
    ASSERT_EQ(output_open(engine, virtual_device_factory(VirtualDeviceOptions{})), 1);
    device = virtual_device_of(engine);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(virtual_device_wait_writes(*device, 4));
  }
  void TearDown() override {
    output_close(engine);
    synth_free(engine);
  }

  int32_t free_buffers() {
    std::lock_guard<std::mutex> guard(engine.output->output_lock);
    return engine.output->free_buffers;
  }
  // Waits until the writer has used every buffer that came back.
  void settle() {
    for (int i = 0; i < 5000 && free_buffers() != 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(free_buffers(), 0);
  }
  VirtualWrite write_at(size_t i) {
    std::lock_guard<std::mutex> guard(device->lock);
    return device->writes.at(i);
  }
};

TEST_F(Writer, QueuesAllFourBuffersInIndexOrderBeforeAnyComesBack) {
  settle();
  std::this_thread::sleep_for(20ms);  // room for a wrong fifth write
  EXPECT_EQ(virtual_device_write_count(*device), 4u);
  EXPECT_EQ(virtual_device_queued(*device), 4u);
  EXPECT_EQ(engine.output->next_buffer, 0);
  for (size_t i = 0; i < 4; ++i) {
    const VirtualWrite w = write_at(i);
    EXPECT_EQ(w.buffer, &engine.output->headers[i]) << i;
    EXPECT_EQ(w.data.size(), OUTPUT_BUFFER_BYTES);
    // No song: the engine renders silence.
    EXPECT_TRUE(all_bytes(w.data, 0)) << i;
  }
}

TEST_F(Writer, RefillsEachReturnedBufferInRingOrderWithOneFillEach) {
  TickCount ticks;
  // Registered after the first four buffers: ticks count the frames of the
  // refills only, 882 frames apart at 50 per second.
  synth_set_tick_callback(engine, count_tick, &ticks, 50);
  const int32_t order[] = {0, 1, 2, 3, 0, 1};
  for (size_t k = 0; k < 6; ++k) {
    ASSERT_EQ(virtual_device_play(*device, 1), 1);
    ASSERT_TRUE(virtual_device_wait_writes(*device, 5 + k));
    const VirtualWrite w = write_at(4 + k);
    EXPECT_EQ(w.buffer, &engine.output->headers[static_cast<size_t>(order[k])]) << k;
    // The device scribbled on the buffer it gave back: the writer zeroes it
    // before the fill adds into it.
    EXPECT_TRUE(all_bytes(w.data, 0)) << k;
  }
  settle();
  // Six buffers of 2,000 frames: ticks before frames 0, 882, ... 11,466.
  EXPECT_EQ(ticks.calls.load(), 14);
  synth_lock(engine);
  EXPECT_EQ(engine.sample_counter, 12000u);
  synth_unlock(engine);
}

TEST_F(Writer, PauseHoldsTheQueueAndRestartResumesRendering) {
  output_pause(engine, 0);  // no effect on a running device
  EXPECT_EQ(virtual_device_play(*device, 1), 1);
  ASSERT_TRUE(virtual_device_wait_writes(*device, 5));

  output_pause(engine, 1);
  EXPECT_EQ(virtual_device_play(*device, 4), 0);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(virtual_device_write_count(*device), 5u);
  EXPECT_EQ(free_buffers(), 0);

  output_pause(engine, 0);
  EXPECT_EQ(virtual_device_play(*device, 2), 2);
  EXPECT_TRUE(virtual_device_wait_writes(*device, 7));
}

TEST_F(Writer, FillEndedByTheSongPlaysTheWholeBufferWithSilenceAfter) {
  TickCount ticks;
  ticks.end_at_call = 2;  // the song ends at the tick before frame 882
  synth_set_tick_callback(engine, count_tick, &ticks, 50);
  ASSERT_EQ(virtual_device_play(*device, 1), 1);
  ASSERT_TRUE(virtual_device_wait_writes(*device, 5));
  const VirtualWrite w = write_at(4);
  EXPECT_EQ(w.buffer, &engine.output->headers[0]);
  ASSERT_EQ(w.data.size(), OUTPUT_BUFFER_BYTES);
  EXPECT_TRUE(all_bytes(w.data, 0));  // not what the device left in it
  synth_lock(engine);
  EXPECT_EQ(engine.frames_rendered, 882);
  synth_unlock(engine);
}

TEST(WriterClose, EndsBothThreadsAndTakesEveryBufferBackEvenWhenPaused) {
  SynthEngine engine;
  synth_init(engine, 44100, 1);
  const VirtualDeviceOptions defaults;
  ASSERT_EQ(output_open(engine, virtual_device_factory(defaults)), 1);
  VirtualDevice* device = virtual_device_of(engine);
  ASSERT_TRUE(virtual_device_wait_writes(*device, 4));
  ASSERT_EQ(virtual_device_play(*device, 1), 1);
  ASSERT_TRUE(virtual_device_wait_writes(*device, 5));
  output_pause(engine, 1);

  const int32_t closes = virtual_device_close_log().closes;
  EXPECT_EQ(output_close(engine), 1);
  VirtualDeviceCloseLog log = virtual_device_close_log();
  EXPECT_EQ(log.closes, closes + 1);
  EXPECT_EQ(log.queued_at_close, 0u);
  EXPECT_EQ(log.returned_at_close, 5u);  // one played, four by the reset
  EXPECT_EQ(engine.output, nullptr);
  EXPECT_FALSE(output_is_running(engine));
  EXPECT_EQ(output_close(engine), 1);  // nothing left to close

  synth_free(engine);
}

TEST(WriterOpen, DeviceThatCannotOpenLeavesNothingRunning) {
  VirtualDeviceOptions options;
  options.fail_open = true;

  SynthEngine engine;
  synth_init(engine, 44100, 1);
  EXPECT_EQ(output_open(engine, virtual_device_factory(options)), 0);
  EXPECT_FALSE(output_is_running(engine));
  EXPECT_STREQ(output_error(engine), "virtual device refused to open");
  output_pause(engine, 1);
  EXPECT_EQ(output_close(engine), 1);
  synth_free(engine);

  // The player is returned all the same and tells that nothing plays.
  Player* p = player_create_with_device(44100, virtual_device_factory(options));
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(player_output_running(p));

  // Each player opens through its own factory: the refusing one above does
  // not decide for the next.
  const VirtualDeviceOptions defaults;
  Player* q = player_create_with_device(44100, virtual_device_factory(defaults));
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(player_output_running(q));
  player_free(q);
  player_free(p);
}

// What the device recovered from reaches the host, through the output and
// through the player; without a device there is nothing to report.
TEST(WriterUnderruns, TheDeviceCountsReachTheHost) {
  const VirtualDeviceOptions defaults;
  Player* p = player_create_with_device(44100, virtual_device_factory(defaults));
  ASSERT_NE(p, nullptr);
  VirtualDevice* device = virtual_device_of(p->engine);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(player_output_underruns(p).underruns, 0u);
  {
    std::lock_guard<std::mutex> guard(device->lock);
    device->underruns.underruns = 3;
    device->underruns.suspends = 1;
  }
  const OutputUnderruns seen = player_output_underruns(p);
  EXPECT_EQ(seen.underruns, 3u);
  EXPECT_EQ(seen.suspends, 1u);
  EXPECT_EQ(output_underruns(p->engine).underruns, 3u);
  player_free(p);

  VirtualDeviceOptions refusing;
  refusing.fail_open = true;
  Player* q = player_create_with_device(44100, virtual_device_factory(refusing));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(player_output_underruns(q).underruns, 0u);
  player_free(q);
  Player* r = player_create(44100);
  EXPECT_EQ(player_output_underruns(r).underruns, 0u);
  player_free(r);
  EXPECT_EQ(player_output_underruns(nullptr).underruns, 0u);
}

// A song plays through a device that keeps taking buffers while the host
// pauses, queries and changes the player from its own thread.
TEST(WriterThreads, HostCallsRunAlongsideTheWriter) {
  VirtualDeviceOptions options;
  options.auto_play = true;
  options.play_interval = 200us;
  options.record_data = false;

  Player* p = player_create_with_device(44100, virtual_device_factory(options));
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(player_output_running(p));
  auto* song = new Song{};
  SongGenOptions gen;
  gen.max_channels = 4;
  gen.max_rows = 64;
  songgen_make(*song, 7, gen);
  player_play(p, song, 0);

  VirtualDevice* device = virtual_device_of(p->engine);
  ASSERT_NE(device, nullptr);
  int32_t levels[32];
  for (int i = 0; i < 40; ++i) {
    player_get_position(p);
    player_get_channel_levels(p, levels, 32);
    player_set_volume(p, 64 + i);
    if (i % 10 == 5) player_pause(p, 1);
    if (i % 10 == 8) player_pause(p, 0);
    std::this_thread::sleep_for(2ms);
  }
  player_pause(p, 1);  // closing resumes a paused device
  EXPECT_GT(virtual_device_write_count(*device), 8u);
  player_stop(p);
  player_free(p);
  player_free_song(song);
  EXPECT_EQ(virtual_device_close_log().queued_at_close, 0u);
}

// A player's device hears what player_render gives: a song queued to follow
// starts inside a buffer, on the frame after the last of the song before,
// and the buffers hold the two songs' renders back to back, then silence.
TEST(WriterPlayer, AQueuedSongFollowsInsideTheBuffer) {
  SongGenOptions gen;
  gen.max_channels = 4;
  gen.max_rows = 32;
  Song first, second;
  songgen_make(first, 1, gen);
  songgen_make(second, 2, gen);
  // Each render plays its own copy: playing writes the pace into the song.
  std::vector<uint8_t> expected;
  for (const Song* song : {&first, &second}) {
    Song copy = *song;
    Player* alone = player_create(44100);
    ASSERT_NE(alone, nullptr);
    player_set_repeat(alone, 0);
    player_play(alone, &copy, 0);
    int16_t run[2 * 1000];
    for (uint32_t got = 1; got > 0;) {
      got = player_render(alone, run, 1000);
      for (uint32_t i = 0; i < got * 2; ++i) {
        expected.push_back(static_cast<uint8_t>(static_cast<uint16_t>(run[i]) & 0xFF));
        expected.push_back(static_cast<uint8_t>(static_cast<uint16_t>(run[i]) >> 8));
      }
    }
    player_free(alone);
  }

  const VirtualDeviceOptions defaults;
  Player* p = player_create_with_device(44100, virtual_device_factory(defaults));
  ASSERT_NE(p, nullptr);
  VirtualDevice* device = virtual_device_of(p->engine);
  ASSERT_NE(device, nullptr);
  // Four buffers of silence went out before the song.
  ASSERT_TRUE(virtual_device_wait_writes(*device, 4));
  Song a = first, b = second;
  PlayerQueue prepared;
  player_queue_prepare(p, prepared, &b, b.waves.data(), 0, PLAYER_QUEUE_AT_END);
  PlayerQueueLeftovers old;
  synth_lock(p->engine);
  player_set_repeat(p, 0);
  player_play(p, &a, 0);
  player_queue_set(p, prepared, old);
  synth_unlock(p->engine);
  player_queue_free(old);

  std::vector<uint8_t> heard;
  for (size_t n = 4; heard.size() < expected.size() + OUTPUT_BUFFER_BYTES; ++n) {
    ASSERT_EQ(virtual_device_play(*device, 1), 1);
    ASSERT_TRUE(virtual_device_wait_writes(*device, n + 1));
    std::lock_guard<std::mutex> guard(device->lock);
    const std::vector<uint8_t>& data = device->writes.at(n).data;
    heard.insert(heard.end(), data.begin(), data.end());
  }
  player_free(p);
  ASSERT_GT(expected.size(), 0u);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
  EXPECT_TRUE(std::all_of(heard.begin() + static_cast<std::ptrdiff_t>(expected.size()), heard.end(),
                          [](uint8_t v) { return v == 0; }));
}

}  // namespace
