// The sound device on POSIX systems: the ALSA PCM "default", 16-bit stereo at
// the engine's rate. A thread of the device's own copies each queued buffer
// into the PCM's ring and hands the buffer back once the PCM has taken all of
// it. The PCM's own ring is kept short so that what is heard lags the
// rendering by little more than the queued buffers, and its periods long
// enough that the PCM wakes the thread only some twenty-five times a second.
//
// alsa-lib is loaded when a device is first opened, not linked: a program
// that only renders to files neither needs it installed nor pays for mapping
// and binding it at every start.
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "output/device.h"

namespace qev {
namespace {

constexpr const char* kDefaultPcmName = "default";
// The PCM's own ring: three periods of about 40 ms. The device thread sleeps
// until a period has been played, then tops the ring up: with two periods
// still queued when it wakes, it may be held up for some 80 ms before the
// PCM runs dry. Each period is a wake-up of this thread, and of a sound
// server's client thread inside the PCM: shorter periods cost more (with
// periods of 20 ms, device mode took a third more processor time).
constexpr unsigned kPcmPeriodUs = 40000;
constexpr unsigned kPcmPeriods = 3;
constexpr int kWaitMs = 25;  // longest sleep before looking at commands again
constexpr int kQueueSize = 16;

// alsa-lib prints its own diagnostics to standard error; the output layer
// reports failures in one line of its own instead.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// The alsa-lib functions the device calls, looked up once in the loaded
// library. The headers give their types; none is linked.
#define QEV_ALSA_FUNCTIONS(X)                                                                                      \
  X(snd_lib_error_set_handler)                                                                                     \
  X(snd_strerror)                                                                                                  \
  X(snd_pcm_open)                                                                                                  \
  X(snd_pcm_close)                                                                                                 \
  X(snd_pcm_nonblock)                                                                                              \
  X(snd_pcm_state)                                                                                                 \
  X(snd_pcm_prepare)                                                                                               \
  X(snd_pcm_pause)                                                                                                 \
  X(snd_pcm_drop)                                                                                                  \
  X(snd_pcm_recover)                                                                                               \
  X(snd_pcm_wait)                                                                                                  \
  X(snd_pcm_writei)                                                                                                \
  X(snd_pcm_avail_update)                                                                                          \
  X(snd_pcm_set_params)                                                                                            \
  X(snd_pcm_get_params)                                                                                            \
  X(snd_pcm_hw_params_malloc)                                                                                      \
  X(snd_pcm_hw_params_free)                                                                                        \
  X(snd_pcm_hw_params_any)                                                                                         \
  X(snd_pcm_hw_params_current)                                                                                     \
  X(snd_pcm_hw_params_set_rate_resample)                                                                           \
  X(snd_pcm_hw_params_set_access)                                                                                  \
  X(snd_pcm_hw_params_set_format)                                                                                  \
  X(snd_pcm_hw_params_set_channels)                                                                                \
  X(snd_pcm_hw_params_set_rate)                                                                                    \
  X(snd_pcm_hw_params_set_period_time_near)                                                                        \
  X(snd_pcm_hw_params_set_periods_near)                                                                            \
  X(snd_pcm_hw_params)                                                                                             \
  X(snd_pcm_hw_params_get_period_size)                                                                             \
  X(snd_pcm_hw_params_get_buffer_size)                                                                             \
  X(snd_pcm_hw_params_can_pause)                                                                                   \
  X(snd_pcm_sw_params_malloc)                                                                                      \
  X(snd_pcm_sw_params_free)                                                                                        \
  X(snd_pcm_sw_params_current)                                                                                     \
  X(snd_pcm_sw_params_set_avail_min)                                                                               \
  X(snd_pcm_sw_params_set_start_threshold)                                                                         \
  X(snd_pcm_sw_params)                                                                                              \
  X(snd_device_name_hint)                                                                                          \
  X(snd_device_name_get_hint)                                                                                      \
  X(snd_device_name_free_hint)

struct AlsaLibrary {
#define QEV_ALSA_POINTER(name) decltype(&::name) name = nullptr;
  QEV_ALSA_FUNCTIONS(QEV_ALSA_POINTER)
#undef QEV_ALSA_POINTER
};

constexpr const char* kAlsaLibraryName = "libasound.so.2";

AlsaLibrary g_alsa;

// Loads alsa-lib and looks up every function, once per process; the library
// stays loaded (its plugins are not made to be unloaded). Returns null with
// the loader's reason in why when it is missing or lacks a function.
const AlsaLibrary* alsa_library(const char*& why) {
  static std::once_flag once;
  static const char* failure = nullptr;
  static char reason[256];
  std::call_once(once, [] {
    void* lib = dlopen(kAlsaLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* e = dlerror();
      std::snprintf(reason, sizeof reason, "%s", e != nullptr ? e : kAlsaLibraryName);
      failure = reason;
      return;
    }
#define QEV_ALSA_LOOKUP(name)                                                             \
  g_alsa.name = reinterpret_cast<decltype(g_alsa.name)>(dlsym(lib, #name));               \
  if (g_alsa.name == nullptr && failure == nullptr) {                                     \
    std::snprintf(reason, sizeof reason, "%s lacks %s", kAlsaLibraryName, #name);         \
    failure = reason;                                                                     \
  }
    QEV_ALSA_FUNCTIONS(QEV_ALSA_LOOKUP)
#undef QEV_ALSA_LOOKUP
    if (failure == nullptr) g_alsa.snd_lib_error_set_handler(quiet_alsa_errors);
  });
  why = failure;
  return failure == nullptr ? &g_alsa : nullptr;
}

struct AlsaDevice {
  const char* pcm_name = kDefaultPcmName;  // lives as long as the device
  snd_pcm_t* pcm = nullptr;
  OutputNotifyFn notify = nullptr;
  void* user = nullptr;
  uint32_t sample_rate = 0;
  snd_pcm_uframes_t ring_frames = 0;  // the PCM's ring
  bool can_pause = false;

  std::mutex lock;
  std::condition_variable wake;     // commands and new buffers for the device thread
  std::condition_variable settled;  // the PCM has been opened, or a reset carried out
  OutputBuffer* queue[kQueueSize] = {};
  int head = 0;
  int count = 0;
  uint32_t offset = 0;  // bytes of the head buffer already in the PCM
  bool paused = false;
  bool reset_requested = false;
  bool closing = false;
  // The device thread opens the PCM and tells how it went (under lock,
  // through settled): open_rc is ALSA's error code, and open_what names the
  // step that failed.
  bool open_done = false;
  int open_rc = 0;
  const char* open_what = "";
  // Underruns and suspends recovered from; counted by the device thread.
  std::atomic<uint32_t> underruns{0};
  std::atomic<uint32_t> suspends{0};
  std::thread thread;
};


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
  std::unique_lock<std::mutex> lock(d.lock);
  bool pcm_paused = false;
  while (!d.closing) {
    if (d.reset_requested) {
      lock.unlock();
      g_alsa.snd_pcm_drop(d.pcm);
      g_alsa.snd_pcm_prepare(d.pcm);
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
        if (d.can_pause && g_alsa.snd_pcm_state(d.pcm) == SND_PCM_STATE_RUNNING) g_alsa.snd_pcm_pause(d.pcm, 1);
        lock.lock();
        pcm_paused = true;
        continue;
      }
      d.wake.wait(lock);
      continue;
    }
    if (pcm_paused) {
      lock.unlock();
      // A PCM that could not pause has run dry while the queue was held:
      // that was the pause, not an underrun, and it starts afresh.
      const snd_pcm_state_t state = g_alsa.snd_pcm_state(d.pcm);
      if (state == SND_PCM_STATE_PAUSED) {
        g_alsa.snd_pcm_pause(d.pcm, 0);
      } else if (state == SND_PCM_STATE_XRUN) {
        g_alsa.snd_pcm_prepare(d.pcm);
      }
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
    // A sound server's plugin may never report a drained ring as an error:
    // it forgets the server's notice once the next write has gone out, and
    // this thread writes as soon as it runs. So the ring is looked at before
    // each write too: a running PCM with at most one frame left has run dry.
    bool counted = false;
    if (frames > 0 && d.ring_frames > 1 && g_alsa.snd_pcm_state(d.pcm) == SND_PCM_STATE_RUNNING) {
      const snd_pcm_sframes_t room = g_alsa.snd_pcm_avail_update(d.pcm);
      if (room >= static_cast<snd_pcm_sframes_t>(d.ring_frames - 1)) {
        d.underruns.fetch_add(1, std::memory_order_relaxed);
        counted = true;
      }
    }
    snd_pcm_sframes_t written = frames > 0 ? g_alsa.snd_pcm_writei(d.pcm, b->data + offset, frames) : 0;
    // A short write means that the ring is full: sleep until a period has
    // been played rather than trying again at once.
    bool full = written >= 0 && written < frames;
    if (written == -EAGAIN) {
      full = true;
      written = 0;
    } else if (written < 0) {
      // An underrun (the ring ran dry: this thread or the writer was held up)
      // or a suspend: count it, recover and write again. A device that cannot
      // recover still takes buffers at the pace of the audio, so the music
      // keeps its time.
      if (written == -EPIPE && !counted) d.underruns.fetch_add(1, std::memory_order_relaxed);
      if (written == -ESTRPIPE) d.suspends.fetch_add(1, std::memory_order_relaxed);
      if (g_alsa.snd_pcm_recover(d.pcm, static_cast<int>(written), 1) < 0) {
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
    if (full) {
      lock.unlock();
      g_alsa.snd_pcm_wait(d.pcm, kWaitMs);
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
  g_alsa.snd_pcm_close(d->pcm);
  OutputNotifyFn notify = d->notify;
  void* user = d->user;
  delete d;
  notify(user, OUTPUT_MSG_CLOSED, nullptr);
  return 1;
}

OutputUnderruns alsa_underruns(void* handle) {
  auto& d = *static_cast<AlsaDevice*>(handle);
  OutputUnderruns counts;
  counts.underruns = d.underruns.load(std::memory_order_relaxed);
  counts.suspends = d.suspends.load(std::memory_order_relaxed);
  return counts;
}

const OutputDeviceOps kAlsaOps = {alsa_prepare, alsa_unprepare, alsa_write, alsa_pause,
                                  alsa_restart, alsa_reset,     alsa_close, alsa_underruns};

// 16-bit stereo at the rate, with the ring of kPcmPeriods periods of about
// kPcmPeriodUs, started once the ring is full. A PCM that will not take that
// ring gets ALSA's own choice for a ring of the same length.
int set_up_pcm(snd_pcm_t* pcm, uint32_t rate) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  if (g_alsa.snd_pcm_hw_params_malloc(&hw) < 0) return -ENOMEM;
  if (g_alsa.snd_pcm_sw_params_malloc(&sw) < 0) {
    g_alsa.snd_pcm_hw_params_free(hw);
    return -ENOMEM;
  }
  unsigned period_us = kPcmPeriodUs;
  unsigned periods = kPcmPeriods;
  int dir = 0;
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t ring = 0;
  int rc = g_alsa.snd_pcm_hw_params_any(pcm, hw);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params_set_channels(pcm, hw, 2);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, &dir);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, &dir);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params(pcm, hw);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params_get_period_size(hw, &period, &dir);
  if (rc >= 0) rc = g_alsa.snd_pcm_hw_params_get_buffer_size(hw, &ring);
  if (rc >= 0) rc = g_alsa.snd_pcm_sw_params_current(pcm, sw);
  if (rc >= 0) rc = g_alsa.snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  if (rc >= 0) rc = g_alsa.snd_pcm_sw_params_set_start_threshold(pcm, sw, ring / period * period);
  if (rc >= 0) rc = g_alsa.snd_pcm_sw_params(pcm, sw);
  g_alsa.snd_pcm_sw_params_free(sw);
  g_alsa.snd_pcm_hw_params_free(hw);
  if (rc >= 0) return rc;
  return g_alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1,
                            kPcmPeriodUs * kPcmPeriods);
}

// Opens the PCM and sets it up for the device; on failure returns ALSA's
// error code with the failed step in what, and leaves no PCM open.
int open_pcm(AlsaDevice& d, const char*& what) {
  snd_pcm_t* pcm = nullptr;
  int rc = g_alsa.snd_pcm_open(&pcm, d.pcm_name, SND_PCM_STREAM_PLAYBACK, 0);
  if (rc < 0) {
    what = "open";
    return rc;
  }
  rc = set_up_pcm(pcm, d.sample_rate);
  if (rc < 0) {
    g_alsa.snd_pcm_close(pcm);
    what = "16-bit stereo set-up";
    return rc;
  }
  g_alsa.snd_pcm_nonblock(pcm, 1);
  d.pcm = pcm;
  snd_pcm_uframes_t period_frames = 0;
  if (g_alsa.snd_pcm_get_params(pcm, &d.ring_frames, &period_frames) < 0) d.ring_frames = 0;
  snd_pcm_hw_params_t* hw = nullptr;
  if (g_alsa.snd_pcm_hw_params_malloc(&hw) == 0) {
    if (g_alsa.snd_pcm_hw_params_current(pcm, hw) == 0) d.can_pause = g_alsa.snd_pcm_hw_params_can_pause(hw) != 0;
    g_alsa.snd_pcm_hw_params_free(hw);
  }
  return 0;
}

// The device thread keeps the PCM's short ring from running dry, so it gets
// the writer's priority, and it opens the PCM itself: a thread the PCM starts
// (the client thread of a sound server's plugin, which passes every write on
// to the server) inherits that priority from it.
void device_thread(AlsaDevice& d) {
  output_platform_raise_thread_priority();
  const char* what = "";
  const int rc = open_pcm(d, what);
  {
    std::lock_guard<std::mutex> guard(d.lock);
    d.open_rc = rc;
    d.open_what = what;
    d.open_done = true;
  }
  d.settled.notify_all();
  if (rc >= 0) device_loop(d);
}

int32_t fail(char* error, size_t size, const char* name, const char* what, int code) {
  if (error != nullptr && size > 0) {
    std::snprintf(error, size, "cannot open the audio device \"%s\": %s: %s", name, what,
                  g_alsa.snd_strerror(code));
  }
  return 0;
}

}  // namespace

namespace {

int32_t open_device(const char* name, const OutputFormat& format, OutputNotifyFn notify, void* user,
                    OutputDevice& device, char* error, size_t error_size) {
  const char* why = nullptr;
  if (alsa_library(why) == nullptr) {
    if (error != nullptr && error_size > 0) {
      std::snprintf(error, error_size, "cannot open the audio device \"%s\": %s", name, why);
    }
    return 0;
  }
  if (format.channels != 2 || format.bits_per_sample != 16) return fail(error, error_size, name, "format", -EINVAL);
  auto* d = new (std::nothrow) AlsaDevice;
  if (d == nullptr) return fail(error, error_size, name, "memory", -ENOMEM);
  // The name is the caller's, alive until this returns; the device thread
  // opens the PCM before that.
  d->pcm_name = name;
  d->notify = notify;
  d->user = user;
  d->sample_rate = format.sample_rate;
  try {
    d->thread = std::thread([d] { device_thread(*d); });
  } catch (const std::system_error&) {
    delete d;
    return fail(error, error_size, name, "device thread", -EAGAIN);
  }
  {
    std::unique_lock<std::mutex> lock(d->lock);
    d->settled.wait(lock, [d] { return d->open_done; });
  }
  if (d->open_rc < 0) {
    d->thread.join();
    const int rc = d->open_rc;
    const char* what = d->open_what;
    delete d;
    return fail(error, error_size, name, what, rc);
  }
  device.handle = d;
  device.ops = &kAlsaOps;
  return 1;
}

}  // namespace

int32_t output_platform_device_open(const void*, const OutputFormat& format, OutputNotifyFn notify, void* user,
                                    OutputDevice& device, char* error, size_t error_size) {
  return open_device(kDefaultPcmName, format, notify, user, device, error, error_size);
}

int32_t output_platform_named_device_open(const void* context, const OutputFormat& format, OutputNotifyFn notify,
                                          void* user, OutputDevice& device, char* error, size_t error_size) {
  const char* name = context != nullptr ? static_cast<const char*>(context) : kDefaultPcmName;
  return open_device(name, format, notify, user, device, error, error_size);
}

bool output_platform_device_names(std::vector<std::pair<std::string, std::string>>& names, std::string& error) {
  const char* why = nullptr;
  if (alsa_library(why) == nullptr) {
    error = why;
    return false;
  }
  void** hints = nullptr;
  const int rc = g_alsa.snd_device_name_hint(-1, "pcm", &hints);
  if (rc < 0) {
    error = g_alsa.snd_strerror(rc);
    return false;
  }
  for (void** h = hints; *h != nullptr; ++h) {
    char* name = g_alsa.snd_device_name_get_hint(*h, "NAME");
    char* description = g_alsa.snd_device_name_get_hint(*h, "DESC");
    char* direction = g_alsa.snd_device_name_get_hint(*h, "IOID");
    // Capture-only PCMs cannot play; no direction means both.
    if (name != nullptr && (direction == nullptr || std::strcmp(direction, "Output") == 0)) {
      std::string text = description != nullptr ? description : "";
      for (char& c : text) c = c == '\n' ? ' ' : c;
      names.emplace_back(name, text);
    }
    std::free(name);
    std::free(description);
    std::free(direction);
  }
  g_alsa.snd_device_name_free_hint(hints);
  return true;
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
