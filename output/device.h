// The sound device as the output layer sees it: a queue of whole buffers of
// 16-bit stereo PCM. A device
//  - accepts prepared buffers one by one and queues them in the order given,
//  - plays them in that order and hands each one back once it has consumed it,
//    with exactly one "done" notification per buffer,
//  - holds its queue while paused (no buffer comes back) until restarted,
//  - hands every queued buffer back, each with its notification, on reset,
//    before the reset returns,
//  - sends one "closed" notification when it is closed.
// Notifications may arrive on any thread, the device's own included; the
// receiver must not call back into the device from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qev {

// Buffer flags. The device keeps DONE and QUEUED; PREPARED is set and cleared
// by prepare and unprepare.
inline constexpr uint32_t OUTPUT_BUFFER_DONE = 0x1;
inline constexpr uint32_t OUTPUT_BUFFER_PREPARED = 0x2;
inline constexpr uint32_t OUTPUT_BUFFER_QUEUED = 0x10;

struct OutputBuffer {
  uint8_t* data = nullptr;
  uint32_t length = 0;  // bytes, whole frames
  uint32_t flags = 0;
  void* device_data = nullptr;  // the backend's own record for this buffer
};

// Notifications a device sends.
inline constexpr uint32_t OUTPUT_MSG_DONE = 1;    // a buffer has been played and handed back
inline constexpr uint32_t OUTPUT_MSG_CLOSED = 2;  // the device has been closed
using OutputNotifyFn = void (*)(void* user, uint32_t message, OutputBuffer* buffer);

struct OutputFormat {
  uint32_t sample_rate = 44100;
  uint16_t channels = 2;
  uint16_t bits_per_sample = 16;
};

// What a device has had to recover from while playing. Playback goes on
// after each; what was heard meanwhile is a gap or a repeat.
struct OutputUnderruns {
  uint32_t underruns = 0;  // the device ran out of audio to play
  uint32_t suspends = 0;   // the system suspended the device (sleep) and it was resumed
};

// Operations of an open device; each returns 1 on success, 0 on failure.
struct OutputDeviceOps {
  int32_t (*prepare)(void* device, OutputBuffer& buffer);
  int32_t (*unprepare)(void* device, OutputBuffer& buffer);
  int32_t (*write)(void* device, OutputBuffer& buffer);  // never blocks for playback
  int32_t (*pause)(void* device);
  int32_t (*restart)(void* device);
  int32_t (*reset)(void* device);
  int32_t (*close)(void* device);  // releases the device record
  // Counts since the device opened; any thread may ask at any time.
  OutputUnderruns (*underruns)(void* device);
};

struct OutputDevice {
  void* handle = nullptr;
  const OutputDeviceOps* ops = nullptr;
};

// Opens a device; 1 on success, else 0 with a one-line reason in error. The
// context is the factory's own (options of the device kind), or none.
using OutputDeviceOpenFn = int32_t (*)(const void* context, const OutputFormat& format, OutputNotifyFn notify,
                                       void* user, OutputDevice& device, char* error, size_t error_size);

// How one output_open reaches a device; without an open function, the
// platform's sound device. Each player names its own when its output opens.
struct OutputDeviceFactory {
  OutputDeviceOpenFn open = nullptr;
  const void* context = nullptr;  // handed to open; lives until output_open returns
};

// Provided by the platform backend (output/posix, output/windows); takes no
// context.
int32_t output_platform_device_open(const void* context, const OutputFormat& format, OutputNotifyFn notify,
                                    void* user, OutputDevice& device, char* error, size_t error_size);
// The platform's device of a given name: the context is the name, a C string
// that lives until the open returns (an ALSA PCM name on POSIX systems;
// Windows opens its first wave-out device whatever the name).
int32_t output_platform_named_device_open(const void* context, const OutputFormat& format, OutputNotifyFn notify,
                                          void* user, OutputDevice& device, char* error, size_t error_size);
// Raises the calling thread's scheduling priority as far as the system lets
// an ordinary process; failures are ignored.
void output_platform_raise_thread_priority();
// The devices a name can open, each with a description; false with the
// reason in error when they cannot be listed.
bool output_platform_device_names(std::vector<std::pair<std::string, std::string>>& names, std::string& error);

}  // namespace qev
