// The wave-out device of Windows builds: what the output layer relies on from
// it, and the writer playing through it. Run where a wave-out device exists
// (under Wine, one over ALSA); when QEV_WAVE_CAPTURE names the file the
// device's audio ends up in, what was played is checked there too.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "output/device.h"
#include "output/output.h"
#include "output/state.h"
#include "synth/engine.h"

// After the engine's records: the system headers define near and far away.
#include <windows.h>
#include <mmsystem.h>

using namespace qev;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kBytes = 8000;

struct Notes {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<OutputBuffer*> done;
  std::vector<uint32_t> flags_at_done;
  int closed = 0;

  bool wait_done(size_t count) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, 5s, [&] { return done.size() >= count; });
  }
  std::vector<OutputBuffer*> done_list() {
    std::lock_guard<std::mutex> l(lock);
    return done;
  }
};

void take_note(void* user, uint32_t message, OutputBuffer* buffer) {
  auto* n = static_cast<Notes*>(user);
  {
    std::lock_guard<std::mutex> l(n->lock);
    if (message == OUTPUT_MSG_DONE) {
      n->done.push_back(buffer);
      n->flags_at_done.push_back(buffer->flags);
    }
    if (message == OUTPUT_MSG_CLOSED) n->closed += 1;
  }
  n->changed.notify_all();
}

// Write number k holds frames counting up from 1 + k x 2,000 in both
// channels: never zero, so that silence the device adds of its own can be
// told apart, and each write is recognisable in the captured audio.
void fill_pattern(uint8_t* data, uint32_t k) {
  for (uint32_t f = 0; f < kBytes / 4; ++f) {
    const auto v = static_cast<uint16_t>(1 + k * 2000 + f);
    for (int c = 0; c < 2; ++c) {
      data[f * 4 + c * 2] = static_cast<uint8_t>(v & 0xFF);
      data[f * 4 + c * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

std::vector<uint8_t> without_silent_frames(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 4 <= in.size(); i += 4) {
    if ((in[i] | in[i + 1] | in[i + 2] | in[i + 3]) != 0) out.insert(out.end(), in.begin() + i, in.begin() + i + 4);
  }
  return out;
}

bool have_device() { return waveOutGetNumDevs() > 0; }

TEST(WaveOut, ReturnsBuffersInOrderHoldsThemWhilePausedAndAllOnReset) {
  if (!have_device()) GTEST_SKIP() << "no wave-out device";
  Notes notes;
  OutputDevice dev;
  char error[256] = {};
  ASSERT_EQ(output_platform_device_open(nullptr, OutputFormat{}, take_note, &notes, dev, error, sizeof error), 1) << error;

  static uint8_t data[4][kBytes];
  OutputBuffer buf[4];
  for (int i = 0; i < 4; ++i) {
    buf[i].data = data[i];
    buf[i].length = kBytes;
    ASSERT_EQ(dev.ops->prepare(dev.handle, buf[i]), 1);
    EXPECT_EQ(buf[i].flags, OUTPUT_BUFFER_PREPARED);
  }
  uint32_t next_pattern = 0;
  std::vector<uint32_t> played;
  auto write = [&](int i, bool will_play) {
    fill_pattern(buf[i].data, next_pattern);
    if (will_play) played.push_back(next_pattern);
    next_pattern += 1;
    buf[i].flags = OUTPUT_BUFFER_PREPARED;
    ASSERT_EQ(dev.ops->write(dev.handle, buf[i]), 1);
  };

  // Three rounds through the ring, each buffer written again as it returns.
  ASSERT_EQ(dev.ops->pause(dev.handle), 1);
  for (int i = 0; i < 4; ++i) write(i, true);
  // Queued buffers stay with the device: they cannot be unprepared.
  EXPECT_EQ(buf[0].flags, OUTPUT_BUFFER_PREPARED | OUTPUT_BUFFER_QUEUED);
  EXPECT_EQ(dev.ops->unprepare(dev.handle, buf[0]), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(notes.done_list().empty());
  ASSERT_EQ(dev.ops->restart(dev.handle), 1);
  for (int k = 4; k < 12; ++k) {
    ASSERT_TRUE(notes.wait_done(static_cast<size_t>(k - 3)));
    write(k % 4, true);
  }
  ASSERT_TRUE(notes.wait_done(12));
  std::vector<OutputBuffer*> done = notes.done_list();
  for (size_t k = 0; k < 12; ++k) {
    EXPECT_EQ(done[k], &buf[k % 4]) << k;
    EXPECT_EQ(notes.flags_at_done[k], OUTPUT_BUFFER_PREPARED | OUTPUT_BUFFER_DONE) << k;
  }

  // A reset gives back what is queued, in order, before it returns.
  ASSERT_EQ(dev.ops->pause(dev.handle), 1);
  write(0, false);
  write(1, false);
  write(2, false);
  ASSERT_EQ(dev.ops->reset(dev.handle), 1);
  done = notes.done_list();
  ASSERT_EQ(done.size(), 15u);
  EXPECT_EQ(done[12], &buf[0]);
  EXPECT_EQ(done[13], &buf[1]);
  EXPECT_EQ(done[14], &buf[2]);

  ASSERT_EQ(dev.ops->restart(dev.handle), 1);
  write(3, true);
  ASSERT_TRUE(notes.wait_done(16));
  for (OutputBuffer& b : buf) {
    EXPECT_EQ(dev.ops->unprepare(dev.handle, b), 1);
    EXPECT_EQ(b.flags & OUTPUT_BUFFER_PREPARED, 0u);
  }
  ASSERT_EQ(dev.ops->close(dev.handle), 1);
  EXPECT_EQ(notes.closed, 1);
  EXPECT_EQ(notes.done_list().size(), 16u);

  const char* capture = std::getenv("QEV_WAVE_CAPTURE");
  if (capture != nullptr && capture[0] != '\0') {
    // Everything played reached the sound system whole and in order, and
    // nothing that was reset did; silence the system adds does not count.
    std::ifstream in(capture, std::ios::binary);
    ASSERT_TRUE(in.good()) << capture;
    const std::vector<uint8_t> got =
        without_silent_frames({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    std::vector<uint8_t> want;
    std::vector<uint8_t> block(kBytes);
    for (uint32_t k : played) {
      fill_pattern(block.data(), k);
      want.insert(want.end(), block.begin(), block.end());
    }
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

// The writer renders at the pace the device gives buffers back: rendering
// goes on while it plays and stops while it is paused, and closing ends it.
TEST(WaveOut, WriterPlaysPausesAndClosesThroughTheDevice) {
  if (!have_device()) GTEST_SKIP() << "no wave-out device";
  SynthEngine engine;
  synth_init(engine, 44100, 1);
  ASSERT_EQ(output_open(engine), 1) << output_error(engine);
  EXPECT_TRUE(output_is_running(engine));

  auto rendered = [&] {
    synth_lock(engine);
    const uint64_t n = engine.sample_counter;
    synth_unlock(engine);
    return n;
  };
  // sample_counter counts frames since the tick was last registered; with no
  // tick it counts every frame the writer renders.
  auto wait_rendered = [&](uint64_t frames) {
    for (int i = 0; i < 1000 && rendered() < frames; ++i) std::this_thread::sleep_for(10ms);
    return rendered() >= frames;
  };
  ASSERT_TRUE(wait_rendered(10 * 2000));  // more than the four buffers: some came back

  output_pause(engine, 1);
  // Buffers already played may still come back once; after that nothing.
  std::this_thread::sleep_for(200ms);
  const uint64_t paused_at = rendered();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(rendered(), paused_at);

  output_pause(engine, 0);
  EXPECT_TRUE(wait_rendered(paused_at + 4 * 2000));

  output_pause(engine, 1);  // closing resumes a paused device first
  EXPECT_EQ(output_close(engine), 1);
  EXPECT_EQ(engine.output, nullptr);
  EXPECT_FALSE(output_is_running(engine));
  synth_free(engine);
}

}  // namespace
#endif
