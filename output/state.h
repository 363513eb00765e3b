// The audio output's state, held by the engine while a device output exists.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "output/device.h"
#include "output/output.h"

namespace qev {

inline constexpr int32_t OUTPUT_BUFFER_COUNT = 4;
inline constexpr uint32_t OUTPUT_BUFFER_BYTES = 8000;  // 2,000 stereo frames, whatever the rate

struct OutputState {
  // The writer keeps running while nonzero; written under the engine lock,
  // read under output_lock.
  std::atomic<uint32_t> output_running{0};
  std::thread writer_thread;
  std::thread message_thread;

  // Guards free_buffers and the writer's test of output_running. Never held
  // together with the engine lock.
  std::mutex output_lock;
  // Signalled, under output_lock, when a buffer comes back and when the
  // writer is told to stop: the writer sleeps on it until there is work.
  std::condition_variable buffers_free;
  int32_t free_buffers = 0;  // buffers handed back and free for writing
  int32_t next_buffer = 0;   // ring index of the buffer to fill next; writer only

  OutputDevice device;
  bool device_open = false;
  OutputSource source;  // what renders into the buffers; set before the writer starts
  std::array<OutputBuffer, OUTPUT_BUFFER_COUNT> headers{};
  alignas(8) uint8_t data[OUTPUT_BUFFER_COUNT][OUTPUT_BUFFER_BYTES]{};

  // The message thread's queue: notifications from the device, taken in the
  // order they came (every "done" before the "closed" that follows them).
  std::mutex message_lock;
  std::condition_variable message_ready;
  uint32_t pending_done = 0;
  bool closed = false;
  bool quit = false;

  // Buffers in which some sample reached full scale: the mix was cut at
  // 16 bits there, or came within a step of it. Written by the writer only.
  std::atomic<uint64_t> clipped_buffers{0};

  char error[256] = {};  // why the device could not be opened
};

}  // namespace qev
