// A sound device without sound, for tests: it keeps what it is given, plays
// (hands back) buffers only when told to, or by itself in automatic mode, and
// records every write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "output/device.h"

namespace qev {

struct SynthEngine;

struct VirtualDeviceOptions {
  bool fail_open = false;
  // Hand buffers back by itself, one every play_interval, from a thread of
  // its own (as a real device would).
  bool auto_play = false;
  std::chrono::microseconds play_interval{0};
  // Keep a copy of every written buffer's data.
  bool record_data = true;
  // Fill a buffer with this byte when handing it back, as the contents of a
  // buffer the device no longer needs are not to be trusted.
  bool scribble = true;
  uint8_t scribble_byte = 0x55;
};

struct VirtualWrite {
  const OutputBuffer* buffer = nullptr;
  std::vector<uint8_t> data;  // when recording
};

struct VirtualDevice {
  VirtualDeviceOptions options;
  OutputNotifyFn notify = nullptr;
  void* user = nullptr;
  OutputFormat format;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<OutputBuffer*> queue;
  std::vector<VirtualWrite> writes;
  std::vector<const OutputBuffer*> returned;
  uint64_t played = 0;  // buffers handed back by playing (not by reset)
  bool paused = false;
  bool closing = false;
  int32_t resets = 0;
  // What the device reports having recovered from: a test sets it to stand
  // for a device that ran dry.
  OutputUnderruns underruns;
  std::thread player;
};

// Opens a virtual device; the context is a VirtualDeviceOptions, or none for
// the defaults.
int32_t virtual_device_open(const void* context, const OutputFormat& format, OutputNotifyFn notify, void* user,
                            OutputDevice& device, char* error, size_t error_size);
// A factory that opens virtual devices with these options; the options must
// outlive the output_open that uses it.
OutputDeviceFactory virtual_device_factory(const VirtualDeviceOptions& options);
// The virtual device of an open output, or none.
VirtualDevice* virtual_device_of(const SynthEngine& engine);

// Plays (hands back) up to count of the oldest queued buffers, unless paused;
// returns how many came back.
int32_t virtual_device_play(VirtualDevice& device, int32_t count);
// Waits until at least count writes have arrived or the time-out passes;
// true when they have.
bool virtual_device_wait_writes(VirtualDevice& device, size_t count,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
size_t virtual_device_write_count(VirtualDevice& device);
size_t virtual_device_queued(VirtualDevice& device);

// Where virtual devices report their closing, since the record is gone
// afterwards.
struct VirtualDeviceCloseLog {
  int32_t closes = 0;
  size_t returned_at_close = 0;  // buffers handed back over the device's life
  size_t queued_at_close = 0;    // buffers still queued when it closed
};
VirtualDeviceCloseLog virtual_device_close_log();

}  // namespace qev
