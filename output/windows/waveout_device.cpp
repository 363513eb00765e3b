// The sound device on Windows: the first wave-out device, 16-bit stereo at
// the engine's rate. The device signals an event whenever it finishes a
// buffer; a thread of the backend's own hands finished buffers back in the
// order they were written, one notification each.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "output/device.h"

namespace qev {
namespace {

constexpr int kQueueSize = 16;
constexpr DWORD kWaitMs = 50;

struct WaveOutDevice {
  HWAVEOUT wave_out = nullptr;
  HANDLE done_event = nullptr;
  OutputNotifyFn notify = nullptr;
  void* user = nullptr;

  std::mutex lock;  // guards the queue and closing
  OutputBuffer* queue[kQueueSize] = {};
  int head = 0;
  int count = 0;
  bool closing = false;
  std::thread thread;
};

WAVEHDR* header_of(OutputBuffer& b) { return static_cast<WAVEHDR*>(b.device_data); }

// Takes the finished buffers off the front of the queue (all of them when
// every queued buffer is known to be finished, after a reset) and hands each
// back with its notification, outside the lock.
void give_back_finished(WaveOutDevice& d, bool all) {
  OutputBuffer* back[kQueueSize];
  int n = 0;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    while (d.count > 0) {
      OutputBuffer* b = d.queue[d.head];
      if (!all && (header_of(*b)->dwFlags & WHDR_DONE) == 0) break;
      d.queue[d.head] = nullptr;
      d.head = (d.head + 1) % kQueueSize;
      d.count -= 1;
      back[n++] = b;
    }
  }
  for (int i = 0; i < n; ++i) {
    back[i]->flags = (back[i]->flags & ~OUTPUT_BUFFER_QUEUED) | OUTPUT_BUFFER_DONE;
    d.notify(d.user, OUTPUT_MSG_DONE, back[i]);
  }
}

void device_loop(WaveOutDevice& d) {
  output_platform_raise_thread_priority();
  for (;;) {
    WaitForSingleObject(d.done_event, kWaitMs);
    {
      std::lock_guard<std::mutex> guard(d.lock);
      if (d.closing) return;
    }
    give_back_finished(d, false);
  }
}

int32_t wo_prepare(void* handle, OutputBuffer& b) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  auto* h = new (std::nothrow) WAVEHDR{};
  if (h == nullptr) return 0;
  h->lpData = reinterpret_cast<LPSTR>(b.data);
  h->dwBufferLength = b.length;
  if (waveOutPrepareHeader(d.wave_out, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    delete h;
    return 0;
  }
  b.device_data = h;
  b.flags = OUTPUT_BUFFER_PREPARED;
  return 1;
}

int32_t wo_unprepare(void* handle, OutputBuffer& b) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  WAVEHDR* h = header_of(b);
  if (h == nullptr) return 0;
  if (waveOutUnprepareHeader(d.wave_out, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 0;
  delete h;
  b.device_data = nullptr;
  b.flags &= ~OUTPUT_BUFFER_PREPARED;
  return 1;
}

int32_t wo_write(void* handle, OutputBuffer& b) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  WAVEHDR* h = header_of(b);
  if (h == nullptr || (b.flags & OUTPUT_BUFFER_PREPARED) == 0) return 0;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.count == kQueueSize || d.closing) return 0;
    // Exactly the prepared bit: the done bit of the last trip goes.
    h->dwFlags = WHDR_PREPARED;
    b.flags = (b.flags & ~OUTPUT_BUFFER_DONE) | OUTPUT_BUFFER_QUEUED;
    d.queue[(d.head + d.count) % kQueueSize] = &b;
    d.count += 1;
  }
  if (waveOutWrite(d.wave_out, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    // Not queued after all: it was the last one in, so it comes off the back.
    std::lock_guard<std::mutex> guard(d.lock);
    d.count -= 1;
    d.queue[(d.head + d.count) % kQueueSize] = nullptr;
    b.flags &= ~OUTPUT_BUFFER_QUEUED;
    return 0;
  }
  return 1;
}

int32_t wo_pause(void* handle) {
  return waveOutPause(static_cast<WaveOutDevice*>(handle)->wave_out) == MMSYSERR_NOERROR ? 1 : 0;
}

int32_t wo_restart(void* handle) {
  return waveOutRestart(static_cast<WaveOutDevice*>(handle)->wave_out) == MMSYSERR_NOERROR ? 1 : 0;
}

int32_t wo_reset(void* handle) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  // The reset marks every queued buffer done before it returns.
  MMRESULT rc = waveOutReset(d.wave_out);
  give_back_finished(d, true);
  return rc == MMSYSERR_NOERROR ? 1 : 0;
}

int32_t wo_close(void* handle) {
  auto* d = static_cast<WaveOutDevice*>(handle);
  {
    std::lock_guard<std::mutex> guard(d->lock);
    d->closing = true;
  }
  SetEvent(d->done_event);
  if (d->thread.joinable()) d->thread.join();
  waveOutClose(d->wave_out);
  CloseHandle(d->done_event);
  OutputNotifyFn notify = d->notify;
  void* user = d->user;
  delete d;
  notify(user, OUTPUT_MSG_CLOSED, nullptr);
  return 1;
}

const OutputDeviceOps kWaveOutOps = {wo_prepare, wo_unprepare, wo_write, wo_pause, wo_restart, wo_reset, wo_close};

int32_t fail(char* error, size_t size, const char* what, MMRESULT code) {
  if (error == nullptr || size == 0) return 0;
  char text[MAXERRORLENGTH] = {};
  if (code != MMSYSERR_NOERROR && waveOutGetErrorTextA(code, text, sizeof text) == MMSYSERR_NOERROR) {
    std::snprintf(error, size, "cannot open the audio device: %s: %s", what, text);
  } else {
    std::snprintf(error, size, "cannot open the audio device: %s", what);
  }
  return 0;
}

}  // namespace

int32_t output_platform_device_open(const OutputFormat& format, OutputNotifyFn notify, void* user,
                                    OutputDevice& device, char* error, size_t error_size) {
  if (format.channels != 2 || format.bits_per_sample != 16) return fail(error, error_size, "format", MMSYSERR_NOERROR);
  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = format.sample_rate;
  wf.nAvgBytesPerSec = format.sample_rate * 4;
  wf.nBlockAlign = 4;
  wf.wBitsPerSample = 16;
  wf.cbSize = 0;

  auto* d = new (std::nothrow) WaveOutDevice;
  if (d == nullptr) return fail(error, error_size, "out of memory", MMSYSERR_NOERROR);
  d->notify = notify;
  d->user = user;
  d->done_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (d->done_event == nullptr) {
    delete d;
    return fail(error, error_size, "no event", MMSYSERR_NOERROR);
  }
  // Device number 0: the first output device.
  MMRESULT rc = waveOutOpen(&d->wave_out, 0, &wf, reinterpret_cast<DWORD_PTR>(d->done_event), 0, CALLBACK_EVENT);
  if (rc != MMSYSERR_NOERROR) {
    CloseHandle(d->done_event);
    delete d;
    return fail(error, error_size, "wave-out device 0", rc);
  }
  try {
    d->thread = std::thread([d] { device_loop(*d); });
  } catch (const std::system_error&) {
    waveOutClose(d->wave_out);
    CloseHandle(d->done_event);
    delete d;
    return fail(error, error_size, "device thread", MMSYSERR_NOERROR);
  }
  device.handle = d;
  device.ops = &kWaveOutOps;
  return 1;
}

void output_platform_raise_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

}  // namespace qev
