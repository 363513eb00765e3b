// The sound device on POSIX systems: the ALSA PCM "default", 16-bit stereo at
// the engine's rate. A thread of the device's own copies each queued buffer
// into the PCM's ring and hands the buffer back once the PCM has taken all of
// it. The PCM's own ring is kept short so that what is heard lags the
// rendering by little more than the queued buffers.
#include <alsa/asoundlib.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "output/device.h"

namespace qev {
namespace {

constexpr const char* kPcmName = "default";
constexpr unsigned kPcmLatencyUs = 40000;  // the PCM's own ring
constexpr int kWaitMs = 20;                // longest sleep before looking at commands again
constexpr int kQueueSize = 16;

struct AlsaDevice {
  snd_pcm_t* pcm = nullptr;
  OutputNotifyFn notify = nullptr;
  void* user = nullptr;
  uint32_t sample_rate = 0;
  bool can_pause = false;

  std::mutex lock;
  std::condition_variable wake;     // commands and new buffers for the device thread
  std::condition_variable settled;  // a reset has been carried out
  OutputBuffer* queue[kQueueSize] = {};
  int head = 0;
  int count = 0;
  uint32_t offset = 0;  // bytes of the head buffer already in the PCM
  bool paused = false;
  bool reset_requested = false;
  bool closing = false;
  std::thread thread;
};

// alsa-lib prints its own diagnostics to standard error; the output layer
// reports failures in one line of its own instead.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// Hands a buffer back: flags first, then the one notification.
void give_back(AlsaDevice& d, OutputBuffer* b) {
  b->flags = (b->flags & ~OUTPUT_BUFFER_QUEUED) | OUTPUT_BUFFER_DONE;
  d.notify(d.user, OUTPUT_MSG_DONE, b);
}

void pop_head(AlsaDevice& d) {
  d.queue[d.head] = nullptr;
  d.head = (d.head + 1) % kQueueSize;
  d.count -= 1;
  d.offset = 0;
}

void device_loop(AlsaDevice& d) {
  // This thread keeps the PCM's short ring from running dry: it gets the
  // writer's priority.
  output_platform_raise_thread_priority();
  std::unique_lock<std::mutex> lock(d.lock);
  bool pcm_paused = false;
  while (!d.closing) {
    if (d.reset_requested) {
      lock.unlock();
      snd_pcm_drop(d.pcm);
      snd_pcm_prepare(d.pcm);
      lock.lock();
      pcm_paused = false;
      OutputBuffer* back[kQueueSize];
      int n = 0;
      while (d.count > 0) {
        back[n++] = d.queue[d.head];
        pop_head(d);
      }
      lock.unlock();
      for (int i = 0; i < n; ++i) give_back(d, back[i]);
      lock.lock();
      d.reset_requested = false;
      d.settled.notify_all();
      continue;
    }
    if (d.paused) {
      if (!pcm_paused) {
        lock.unlock();
        // Without hardware pause the PCM plays out its short ring and then
        // runs dry; the queue is held all the same.
        if (d.can_pause && snd_pcm_state(d.pcm) == SND_PCM_STATE_RUNNING) snd_pcm_pause(d.pcm, 1);
        lock.lock();
        pcm_paused = true;
        continue;
      }
      d.wake.wait(lock);
      continue;
    }
    if (pcm_paused) {
      lock.unlock();
      if (snd_pcm_state(d.pcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(d.pcm, 0);
      lock.lock();
      pcm_paused = false;
      continue;
    }
    if (d.count == 0) {
      d.wake.wait(lock);
      continue;
    }

    OutputBuffer* b = d.queue[d.head];
    const uint32_t offset = d.offset;
    lock.unlock();
    const uint32_t end = b->length & ~3u;
    snd_pcm_sframes_t frames = offset < end ? (end - offset) / 4 : 0;
    snd_pcm_sframes_t written = frames > 0 ? snd_pcm_writei(d.pcm, b->data + offset, frames) : 0;
    if (written == -EAGAIN) {
      snd_pcm_wait(d.pcm, kWaitMs);
      written = 0;
    } else if (written < 0) {
      // An underrun (after a pause without hardware support, or a stall) or a
      // suspend: recover and write again. A device that cannot recover still
      // takes buffers at the pace of the audio, so the music keeps its time.
      if (snd_pcm_recover(d.pcm, static_cast<int>(written), 1) < 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<uint64_t>(frames) * 1000000u /
                                                              (d.sample_rate != 0 ? d.sample_rate : 1)));
        written = frames;
      } else {
        written = 0;
      }
    }
    lock.lock();
    // The head is still b: only this thread removes buffers.
    if (d.reset_requested) continue;
    d.offset += static_cast<uint32_t>(written) * 4;
    if (d.offset >= end) {
      pop_head(d);
      lock.unlock();
      give_back(d, b);
      lock.lock();
    }
  }
}

int32_t alsa_prepare(void*, OutputBuffer& b) {
  b.flags = OUTPUT_BUFFER_PREPARED;
  return 1;
}

int32_t alsa_unprepare(void*, OutputBuffer& b) {
  if ((b.flags & OUTPUT_BUFFER_QUEUED) != 0) return 0;
  b.flags &= ~OUTPUT_BUFFER_PREPARED;
  return 1;
}

int32_t alsa_write(void* handle, OutputBuffer& b) {
  auto& d = *static_cast<AlsaDevice*>(handle);
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if ((b.flags & OUTPUT_BUFFER_PREPARED) == 0 || d.count == kQueueSize || d.closing) return 0;
    b.flags = (b.flags & ~OUTPUT_BUFFER_DONE) | OUTPUT_BUFFER_QUEUED;
    d.queue[(d.head + d.count) % kQueueSize] = &b;
    d.count += 1;
  }
  d.wake.notify_one();
  return 1;
}

int32_t set_paused(void* handle, bool paused) {
  auto& d = *static_cast<AlsaDevice*>(handle);
  {
    std::lock_guard<std::mutex> guard(d.lock);
    d.paused = paused;
  }
  d.wake.notify_one();
  return 1;
}

int32_t alsa_pause(void* handle) { return set_paused(handle, true); }
int32_t alsa_restart(void* handle) { return set_paused(handle, false); }

int32_t alsa_reset(void* handle) {
  auto& d = *static_cast<AlsaDevice*>(handle);
  std::unique_lock<std::mutex> lock(d.lock);
  d.reset_requested = true;
  d.wake.notify_one();
  d.settled.wait(lock, [&] { return !d.reset_requested; });
  return 1;
}

int32_t alsa_close(void* handle) {
  auto* d = static_cast<AlsaDevice*>(handle);
  {
    std::lock_guard<std::mutex> guard(d->lock);
    d->closing = true;
  }
  d->wake.notify_one();
  if (d->thread.joinable()) d->thread.join();
  snd_pcm_close(d->pcm);
  OutputNotifyFn notify = d->notify;
  void* user = d->user;
  delete d;
  notify(user, OUTPUT_MSG_CLOSED, nullptr);
  return 1;
}

const OutputDeviceOps kAlsaOps = {alsa_prepare, alsa_unprepare, alsa_write, alsa_pause,
                                  alsa_restart, alsa_reset,     alsa_close};

int32_t fail(char* error, size_t size, const char* what, int code) {
  if (error != nullptr && size > 0) {
    std::snprintf(error, size, "cannot open the audio device \"%s\": %s: %s", kPcmName, what, snd_strerror(code));
  }
  return 0;
}

}  // namespace

int32_t output_platform_device_open(const void*, const OutputFormat& format, OutputNotifyFn notify, void* user,
                                    OutputDevice& device, char* error, size_t error_size) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { snd_lib_error_set_handler(quiet_alsa_errors); });

  if (format.channels != 2 || format.bits_per_sample != 16) return fail(error, error_size, "format", -EINVAL);
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, kPcmName, SND_PCM_STREAM_PLAYBACK, 0);
  if (rc < 0) return fail(error, error_size, "open", rc);
  rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, format.sample_rate,
                          1, kPcmLatencyUs);
  if (rc < 0) {
    snd_pcm_close(pcm);
    return fail(error, error_size, "16-bit stereo set-up", rc);
  }
  snd_pcm_nonblock(pcm, 1);

  auto* d = new (std::nothrow) AlsaDevice;
  if (d == nullptr) {
    snd_pcm_close(pcm);
    return fail(error, error_size, "memory", -ENOMEM);
  }
  d->pcm = pcm;
  d->notify = notify;
  d->user = user;
  d->sample_rate = format.sample_rate;
  snd_pcm_hw_params_t* hw = nullptr;
  if (snd_pcm_hw_params_malloc(&hw) == 0) {
    if (snd_pcm_hw_params_current(pcm, hw) == 0) d->can_pause = snd_pcm_hw_params_can_pause(hw) != 0;
    snd_pcm_hw_params_free(hw);
  }
  try {
    d->thread = std::thread([d] { device_loop(*d); });
  } catch (const std::system_error&) {
    snd_pcm_close(pcm);
    delete d;
    return fail(error, error_size, "device thread", -EAGAIN);
  }
  device.handle = d;
  device.ops = &kAlsaOps;
  return 1;
}

void output_platform_raise_thread_priority() {
#if defined(__linux__)
  // Threads have their own nice value on Linux; lowering it is what an
  // ordinary (privileged enough) process can do without real-time scheduling.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  int nice_value = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) setpriority(PRIO_PROCESS, tid, nice_value - 10 < -20 ? -20 : nice_value - 10);
#endif
}

}  // namespace qev
