// The sound device on Windows: the first wave-out device of the multimedia
// library, 16-bit stereo PCM at the engine's rate.
//
// The device posts its notifications to a thread of the device's own, which
// reads them from its message queue: MM_WOM_DONE each time a buffer has been
// played (or given back by a reset), MM_WOM_CLOSE once the device is closed.
// That thread passes them on to the output layer. Every buffer gets one
// wave-out header of its own, prepared with the device; the header's user
// field points back at the buffer.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "output/device.h"

namespace qev {
namespace {

constexpr UINT kDeviceNumber = 0;            // the first device, not the wave mapper
constexpr DWORD kThreadWaitMs = 2000;        // how long closing waits for the message thread
constexpr DWORD kResetWaitMs = 2000;         // how long a reset waits for its notifications

struct WaveOutDevice {
  HWAVEOUT wave_out = nullptr;
  OutputNotifyFn notify = nullptr;
  void* user = nullptr;

  HANDLE message_thread = nullptr;
  DWORD message_thread_id = 0;
  HANDLE queue_ready = nullptr;  // set once the message thread has its queue

  // Counts of buffers written and of buffers handed back through the output
  // layer, so that a reset can wait until every queued buffer is back.
  CRITICAL_SECTION count_lock;
  CONDITION_VARIABLE count_changed;
  uint64_t written = 0;
  uint64_t returned = 0;
  bool closed_sent = false;
  // Set while a reset or close gives the queue back, so that emptying it on
  // purpose is not taken for the device running dry.
  bool giving_back = false;
  // Times the device played its last queued buffer with nothing written
  // after it: it fell silent until the next write.
  uint32_t underruns = 0;

  std::vector<WAVEHDR*> headers;  // prepared headers, freed at the latest on close
};

void send_closed(WaveOutDevice& d) {
  EnterCriticalSection(&d.count_lock);
  const bool first = !d.closed_sent;
  d.closed_sent = true;
  LeaveCriticalSection(&d.count_lock);
  if (first) d.notify(d.user, OUTPUT_MSG_CLOSED, nullptr);
}

// The device-message thread: counts nothing itself, only hands each
// notification on, in the order the device posted them.
DWORD WINAPI message_loop(LPVOID param) {
  auto& d = *static_cast<WaveOutDevice*>(param);
  MSG msg;
  // A thread gets its message queue at its first message call; the device
  // must not post before it exists.
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  SetEvent(d.queue_ready);
  while (GetMessageA(&msg, nullptr, 0, 0) == 1) {
    if (msg.message == MM_WOM_DONE) {
      auto* header = reinterpret_cast<WAVEHDR*>(msg.lParam);
      auto* buffer = header != nullptr ? reinterpret_cast<OutputBuffer*>(header->dwUser) : nullptr;
      if (buffer == nullptr) continue;
      buffer->flags = (buffer->flags & ~OUTPUT_BUFFER_QUEUED) | OUTPUT_BUFFER_DONE;
      // The last buffer written has been played: the device falls silent
      // until the next write. Told before the buffer is passed on, which
      // sets the writer going.
      EnterCriticalSection(&d.count_lock);
      if (d.returned + 1 == d.written && !d.giving_back) d.underruns += 1;
      LeaveCriticalSection(&d.count_lock);
      d.notify(d.user, OUTPUT_MSG_DONE, buffer);
      EnterCriticalSection(&d.count_lock);
      d.returned += 1;
      LeaveCriticalSection(&d.count_lock);
      WakeAllConditionVariable(&d.count_changed);
    } else if (msg.message == MM_WOM_CLOSE) {
      send_closed(d);
      break;
    }
    // MM_WOM_OPEN and anything else: of no interest.
  }
  return 0;
}

WAVEHDR* header_of(OutputBuffer& b) { return static_cast<WAVEHDR*>(b.device_data); }

int32_t wo_prepare(void* handle, OutputBuffer& b) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  WAVEHDR* h = header_of(b);
  if (h == nullptr) {
    h = new (std::nothrow) WAVEHDR{};
    if (h == nullptr) return 0;
    try {
      d.headers.push_back(h);
    } catch (const std::bad_alloc&) {
      delete h;
      return 0;
    }
    b.device_data = h;
  }
  *h = WAVEHDR{};
  h->lpData = reinterpret_cast<LPSTR>(b.data);
  h->dwBufferLength = b.length;
  h->dwUser = reinterpret_cast<DWORD_PTR>(&b);
  if (waveOutPrepareHeader(d.wave_out, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 0;
  b.flags = OUTPUT_BUFFER_PREPARED;
  return 1;
}

int32_t wo_unprepare(void* handle, OutputBuffer& b) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  WAVEHDR* h = header_of(b);
  if ((b.flags & OUTPUT_BUFFER_QUEUED) != 0) return 0;
  if (h != nullptr && waveOutUnprepareHeader(d.wave_out, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return 0;
  b.flags &= ~OUTPUT_BUFFER_PREPARED;
  return 1;
}

int32_t wo_write(void* handle, OutputBuffer& b) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  WAVEHDR* h = header_of(b);
  if (h == nullptr || (b.flags & OUTPUT_BUFFER_PREPARED) == 0) return 0;
  // Exactly the prepared bit: the done bit of the buffer's last trip goes.
  h->dwFlags = WHDR_PREPARED;
  h->lpData = reinterpret_cast<LPSTR>(b.data);
  h->dwBufferLength = b.length;
  // The buffer's flags change before the device has it: once written, the
  // message thread may hand it back at any moment.
  const uint32_t before = b.flags;
  b.flags = (b.flags & ~OUTPUT_BUFFER_DONE) | OUTPUT_BUFFER_QUEUED;
  EnterCriticalSection(&d.count_lock);
  d.written += 1;
  LeaveCriticalSection(&d.count_lock);
  if (waveOutWrite(d.wave_out, h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    b.flags = before;
    EnterCriticalSection(&d.count_lock);
    d.written -= 1;
    LeaveCriticalSection(&d.count_lock);
    return 0;
  }
  return 1;
}

int32_t wo_pause(void* handle) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  return waveOutPause(d.wave_out) == MMSYSERR_NOERROR ? 1 : 0;
}

int32_t wo_restart(void* handle) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  return waveOutRestart(d.wave_out) == MMSYSERR_NOERROR ? 1 : 0;
}

// Waits until the message thread has handed back every buffer written, or
// the time-out passes; true when all are back.
bool wait_all_returned(WaveOutDevice& d, DWORD timeout_ms) {
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  EnterCriticalSection(&d.count_lock);
  while (d.returned < d.written) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    SleepConditionVariableCS(&d.count_changed, &d.count_lock, static_cast<DWORD>(deadline - now));
  }
  const bool all = d.returned >= d.written;
  LeaveCriticalSection(&d.count_lock);
  return all;
}

void set_giving_back(WaveOutDevice& d, bool on) {
  EnterCriticalSection(&d.count_lock);
  d.giving_back = on;
  LeaveCriticalSection(&d.count_lock);
}

// The device gives every queued buffer back on a reset by posting one
// MM_WOM_DONE for each; the reset returns once they have all been passed on.
int32_t wo_reset(void* handle) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  set_giving_back(d, true);
  const MMRESULT rc = waveOutReset(d.wave_out);
  const bool all = wait_all_returned(d, kResetWaitMs);
  set_giving_back(d, false);
  return rc == MMSYSERR_NOERROR && all ? 1 : 0;
}

OutputUnderruns wo_underruns(void* handle) {
  auto& d = *static_cast<WaveOutDevice*>(handle);
  OutputUnderruns counts;
  EnterCriticalSection(&d.count_lock);
  counts.underruns = d.underruns;
  LeaveCriticalSection(&d.count_lock);
  return counts;
}

void release(WaveOutDevice* d) {
  if (d->message_thread != nullptr) CloseHandle(d->message_thread);
  if (d->queue_ready != nullptr) CloseHandle(d->queue_ready);
  DeleteCriticalSection(&d->count_lock);
  for (WAVEHDR* h : d->headers) {
    if (h->dwUser != 0) reinterpret_cast<OutputBuffer*>(h->dwUser)->device_data = nullptr;
    delete h;
  }
  delete d;
}

// Ends the message thread: it ends by itself on MM_WOM_CLOSE; a device that
// never sends it gets a quit message after the time-out. False when the
// thread is still running after all.
bool end_message_thread(WaveOutDevice& d) {
  if (WaitForSingleObject(d.message_thread, kThreadWaitMs) == WAIT_OBJECT_0) return true;
  PostThreadMessageA(d.message_thread_id, WM_QUIT, 0, 0);
  return WaitForSingleObject(d.message_thread, kThreadWaitMs) == WAIT_OBJECT_0;
}

int32_t wo_close(void* handle) {
  auto* d = static_cast<WaveOutDevice*>(handle);
  if (waveOutClose(d->wave_out) != MMSYSERR_NOERROR) {
    // Still playing: give everything back and unprepare it, then close.
    set_giving_back(*d, true);
    waveOutReset(d->wave_out);
    wait_all_returned(*d, kResetWaitMs);
    for (WAVEHDR* h : d->headers) {
      if ((h->dwFlags & WHDR_PREPARED) != 0) waveOutUnprepareHeader(d->wave_out, h, sizeof(WAVEHDR));
    }
    waveOutClose(d->wave_out);
  }
  const bool ended = end_message_thread(*d);
  // Whatever the device did, the output layer hears of the closing once.
  send_closed(*d);
  // A thread that is somehow still running keeps its record: better a small
  // leak than a thread reading freed memory.
  if (ended) release(d);
  return 1;
}

const OutputDeviceOps kWaveOutOps = {wo_prepare, wo_unprepare, wo_write, wo_pause,
                                     wo_restart, wo_reset,     wo_close, wo_underruns};

void describe_failure(char* error, size_t size, const char* what, MMRESULT rc) {
  if (error == nullptr || size == 0) return;
  char text[MAXERRORLENGTH] = {};
  if (waveOutGetErrorTextA(rc, text, sizeof text) != MMSYSERR_NOERROR || text[0] == '\0') {
    std::snprintf(text, sizeof text, "error %u", static_cast<unsigned>(rc));
  }
  // The system's texts end in a full stop; the reason is one line without it.
  size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == '.' || text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) {
    text[--n] = '\0';
  }
  std::snprintf(error, size, "cannot open the audio device (wave-out device %u): %s: %s", kDeviceNumber, what, text);
}

}  // namespace

int32_t output_platform_device_open(const void*, const OutputFormat& format, OutputNotifyFn notify, void* user,
                                    OutputDevice& device, char* error, size_t error_size) {
  if (format.channels != 2 || format.bits_per_sample != 16) {
    describe_failure(error, error_size, "format", WAVERR_BADFORMAT);
    return 0;
  }
  if (waveOutGetNumDevs() == 0) {
    if (error != nullptr && error_size > 0) {
      std::snprintf(error, error_size, "cannot open the audio device: no wave-out device is installed");
    }
    return 0;
  }

  auto* d = new (std::nothrow) WaveOutDevice;
  if (d == nullptr) {
    describe_failure(error, error_size, "memory", MMSYSERR_NOMEM);
    return 0;
  }
  InitializeCriticalSection(&d->count_lock);
  InitializeConditionVariable(&d->count_changed);
  d->notify = notify;
  d->user = user;
  d->queue_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (d->queue_ready != nullptr) {
    d->message_thread = CreateThread(nullptr, 0, message_loop, d, 0, &d->message_thread_id);
  }
  if (d->message_thread == nullptr) {
    describe_failure(error, error_size, "device-message thread", MMSYSERR_NOMEM);
    release(d);
    return 0;
  }
  WaitForSingleObject(d->queue_ready, INFINITE);

  WAVEFORMATEX wf{};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = 2;
  wf.nSamplesPerSec = format.sample_rate;
  wf.nAvgBytesPerSec = format.sample_rate * 4;
  wf.nBlockAlign = 4;
  wf.wBitsPerSample = 16;
  wf.cbSize = 0;
  const MMRESULT rc = waveOutOpen(&d->wave_out, kDeviceNumber, &wf, static_cast<DWORD_PTR>(d->message_thread_id),
                                  reinterpret_cast<DWORD_PTR>(d), CALLBACK_THREAD);
  if (rc != MMSYSERR_NOERROR) {
    describe_failure(error, error_size, "open", rc);
    // No device will ever post to the thread: tell it to end.
    PostThreadMessageA(d->message_thread_id, WM_QUIT, 0, 0);
    if (WaitForSingleObject(d->message_thread, kThreadWaitMs) == WAIT_OBJECT_0) release(d);
    return 0;
  }
  device.handle = d;
  device.ops = &kWaveOutOps;
  return 1;
}

int32_t output_platform_named_device_open(const void*, const OutputFormat& format, OutputNotifyFn notify,
                                          void* user, OutputDevice& device, char* error, size_t error_size) {
  return output_platform_device_open(nullptr, format, notify, user, device, error, error_size);
}

bool output_platform_device_names(std::vector<std::pair<std::string, std::string>>& names, std::string&) {
  // Playback opens the first wave-out device, which the names list first.
  const UINT count = waveOutGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    WAVEOUTCAPSA caps{};
    if (waveOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR) {
      names.emplace_back(caps.szPname, i == 0 ? "the device qev plays through" : "");
    }
  }
  return true;
}

void output_platform_raise_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

}  // namespace qev
