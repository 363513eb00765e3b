// What the writer relies on from a sound device, checked on every device the
// library has: buffers come back in order, once each, held while paused, all
// of them on reset, and a closed device says so.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output/device.h"
#include "output/virtual_device.h"

using namespace qev;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kBytes = 8000;

struct Notes {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<OutputBuffer*> done;
  int closed = 0;

  bool wait_done(size_t count, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, timeout, [&] { return done.size() >= count; });
  }
  size_t done_count() {
    std::lock_guard<std::mutex> l(lock);
    return done.size();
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
    if (message == OUTPUT_MSG_DONE) n->done.push_back(buffer);
    if (message == OUTPUT_MSG_CLOSED) n->closed += 1;
  }
  n->changed.notify_all();
}

// Write number k carries frames whose samples count up from k x 2,000, so
// that the captured stream shows which writes were played, and in what order.
void fill_pattern(OutputBuffer& b, uint32_t k) {
  for (uint32_t f = 0; f < b.length / 4; ++f) {
    auto v = static_cast<uint16_t>(k * 2000 + f);
    for (int c = 0; c < 2; ++c) {
      b.data[f * 4 + c * 2] = static_cast<uint8_t>(v & 0xFF);
      b.data[f * 4 + c * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
  }
}

struct DeviceKind {
  const char* name;
  OutputDeviceOpenFn open;
  std::string capture;  // file the device's audio ends up in, if any
};

std::string temp_path(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qev-output-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name;
}

class DeviceContract : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::string kind = GetParam();
    if (kind == "virtual") {
      options_.auto_play = true;
      options_.scribble = false;
      open_ = virtual_device_open;
    } else {
#ifdef _WIN32
      open_ = output_platform_device_open;
      may_be_missing_ = true;  // a machine without sound hardware has no wave-out device
#else
      // ALSA reads this configuration at its first use in the process: a
      // default PCM that writes what it plays into a file, over a device that
      // plays at once.
      capture_ = temp_path("capture.raw");
      conf_ = temp_path("asound.conf");
      std::ofstream(conf_) << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" << capture_
                           << "\"\n  format \"raw\"\n}\n";
      setenv("ALSA_CONFIG_PATH", conf_.c_str(), 1);
      open_ = output_platform_device_open;
#endif
    }
  }
  void TearDown() override {
    if (!conf_.empty()) std::remove(conf_.c_str());
    if (!capture_.empty()) std::remove(capture_.c_str());
  }

  VirtualDeviceOptions options_;
  OutputDeviceOpenFn open_ = nullptr;
  bool may_be_missing_ = false;
  std::string capture_;
  std::string conf_;
};

TEST_P(DeviceContract, PlaysInOrderHoldsWhilePausedAndGivesAllBackOnReset) {
  Notes notes;
  OutputDevice dev;
  char error[256] = {};
  OutputFormat format;
  format.sample_rate = 44100;
  if (open_(&options_, format, take_note, &notes, dev, error, sizeof error) == 0) {
    if (may_be_missing_) GTEST_SKIP() << error;
    FAIL() << error;
  }

  static uint8_t data[4][kBytes];
  OutputBuffer buf[4];
  for (int i = 0; i < 4; ++i) {
    buf[i].data = data[i];
    buf[i].length = kBytes;
    ASSERT_EQ(dev.ops->prepare(dev.handle, buf[i]), 1);
  }
  uint32_t next_pattern = 0;
  std::vector<uint32_t> played;  // patterns expected in the device's output
  auto write = [&](int i, bool will_play) {
    fill_pattern(buf[i], next_pattern);
    if (will_play) played.push_back(next_pattern);
    next_pattern += 1;
    buf[i].flags = OUTPUT_BUFFER_PREPARED;
    ASSERT_EQ(dev.ops->write(dev.handle, buf[i]), 1);
  };

  // Three rounds through the ring, each buffer written again as it returns.
  for (int i = 0; i < 4; ++i) write(i, true);
  for (int k = 4; k < 12; ++k) {
    ASSERT_TRUE(notes.wait_done(static_cast<size_t>(k - 3)));
    write(k % 4, true);
  }
  ASSERT_TRUE(notes.wait_done(12));
  std::vector<OutputBuffer*> done = notes.done_list();
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ(done[k], &buf[k % 4]) << k;
  for (const OutputBuffer& b : buf) EXPECT_EQ(b.flags, OUTPUT_BUFFER_PREPARED | OUTPUT_BUFFER_DONE);

  // Paused, the device keeps what it gets; restarted, it plays it.
  ASSERT_EQ(dev.ops->pause(dev.handle), 1);
  write(0, true);
  write(1, true);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(notes.done_count(), 12u);
  ASSERT_EQ(dev.ops->restart(dev.handle), 1);
  ASSERT_TRUE(notes.wait_done(14));

  // A reset gives back what is queued, in order, before it returns.
  ASSERT_EQ(dev.ops->pause(dev.handle), 1);
  write(2, false);
  write(3, false);
  write(0, false);
  ASSERT_EQ(dev.ops->reset(dev.handle), 1);
  done = notes.done_list();
  ASSERT_EQ(done.size(), 17u);
  EXPECT_EQ(done[14], &buf[2]);
  EXPECT_EQ(done[15], &buf[3]);
  EXPECT_EQ(done[16], &buf[0]);

  ASSERT_EQ(dev.ops->restart(dev.handle), 1);
  write(1, true);
  ASSERT_TRUE(notes.wait_done(18));
  for (OutputBuffer& b : buf) EXPECT_EQ(dev.ops->unprepare(dev.handle, b), 1);
  ASSERT_EQ(dev.ops->close(dev.handle), 1);
  EXPECT_EQ(notes.closed, 1);
  EXPECT_EQ(notes.done_count(), 18u);

  if (!capture_.empty()) {
    // Everything played reached the device whole and in order, and nothing
    // that was reset did.
    std::ifstream in(capture_, std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> want;
    OutputBuffer scratch;
    std::vector<uint8_t> block(kBytes);
    scratch.data = block.data();
    scratch.length = kBytes;
    for (uint32_t k : played) {
      fill_pattern(scratch, k);
      want.insert(want.end(), block.begin(), block.end());
    }
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceContract, ::testing::Values("virtual", "platform"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(PlatformDevice, MissingDeviceGivesOneLineReason) {
#ifdef _WIN32
  GTEST_SKIP();
#else
  // A PCM on a sound card that does not exist cannot open.
  std::string conf = temp_path("missing.conf");
  std::ofstream(conf) << "pcm.!default { type hw card 63 }\n";
  // ALSA reads its configuration again when the file list changes.
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  Notes notes;
  OutputDevice dev;
  char error[256] = {};
  int32_t ok = output_platform_device_open(nullptr, OutputFormat{}, take_note, &notes, dev, error, sizeof error);
  if (ok == 1) {
    dev.ops->close(dev.handle);
    std::remove(conf.c_str());
    GTEST_SKIP() << "ALSA kept its earlier configuration";
  }
  EXPECT_NE(std::string(error).find("default"), std::string::npos) << error;
  EXPECT_EQ(std::string(error).find('\n'), std::string::npos) << error;
  std::remove(conf.c_str());
#endif
}

}  // namespace
