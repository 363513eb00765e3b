/*
 * A silent test device: written buffers join a FIFO queue and a write record, and come back marked
 * done through explicit play, the automatic player thread, or reset. Each hand-back calls notify
 * with DONE outside the device lock. Close stops the player, logs its counts to a process-wide
 * record, frees the device and only then sends CLOSED, so CLOSED always follows every DONE.
 * virtual_device_of recognises the device by its ops table address.
 */
#include "output/virtual_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "output/state.h"
#include "synth/engine.h"

namespace qev {
namespace {

// Outlives every device, so tests can read counts after close has freed the record; guarded by its
// own lock, not the device's.
std::mutex g_close_log_lock;
VirtualDeviceCloseLog g_close_log;

// Hands back the oldest buffer; called with the device lock held, notifies
// after releasing it.
OutputBuffer* take_oldest(VirtualDevice& d) {
  // Precondition: the queue is not empty; every caller checks this first.
  OutputBuffer* b = d.queue.front();
  d.queue.pop_front();
  if (d.options.scribble) std::memset(b->data, d.options.scribble_byte, b->length);
  // PREPARED is kept, so the same buffer can be written again without preparing it anew.
  b->flags = (b->flags & ~OUTPUT_BUFFER_QUEUED) | OUTPUT_BUFFER_DONE;
  d.returned.push_back(b);
  return b;
}

void auto_player(VirtualDevice& d) {
  std::unique_lock<std::mutex> lock(d.lock);
  while (!d.closing) {
    if (d.paused || d.queue.empty()) {
      d.changed.wait(lock);
      continue;
    }
    // Any notify_all from a write, pause or play ends this wait early, so a buffer can come back
    // sooner than play_interval.
    if (d.options.play_interval.count() > 0) {
      d.changed.wait_for(lock, d.options.play_interval);
      if (d.closing || d.paused || d.queue.empty()) continue;
    }
    OutputBuffer* b = take_oldest(d);
    d.played += 1;
    // notify runs without the device lock, so a notify that writes again (v_write takes d.lock)
    // does not block on it.
    lock.unlock();
    d.notify(d.user, OUTPUT_MSG_DONE, b);
    lock.lock();
    d.changed.notify_all();
  }
}

int32_t v_prepare(void*, OutputBuffer& b) {
  // Assigns rather than ORs, clearing any leftover DONE or QUEUED bit.
  b.flags = OUTPUT_BUFFER_PREPARED;
  return 1;
}

int32_t v_unprepare(void*, OutputBuffer& b) {
  // A buffer still in the queue stays prepared and the call returns 0.
  if ((b.flags & OUTPUT_BUFFER_QUEUED) != 0) return 0;
  b.flags &= ~OUTPUT_BUFFER_PREPARED;
  return 1;
}

int32_t v_write(void* handle, OutputBuffer& b) {
  auto& d = *static_cast<VirtualDevice*>(handle);
  {
    std::lock_guard<std::mutex> guard(d.lock);
    // An unprepared buffer is refused with 0, and nothing is queued or recorded.
    if ((b.flags & OUTPUT_BUFFER_PREPARED) == 0) return 0;
    b.flags = (b.flags & ~OUTPUT_BUFFER_DONE) | OUTPUT_BUFFER_QUEUED;
    d.queue.push_back(&b);
    VirtualWrite w;
    w.buffer = &b;
    // Copied now, before any scribble on hand-back, so the record keeps what was written.
    if (d.options.record_data) w.data.assign(b.data, b.data + b.length);
    d.writes.push_back(std::move(w));
  }
  d.changed.notify_all();
  return 1;
}

int32_t v_set_paused(void* handle, bool paused) {
  auto& d = *static_cast<VirtualDevice*>(handle);
  {
    std::lock_guard<std::mutex> guard(d.lock);
    d.paused = paused;
  }
  d.changed.notify_all();
  return 1;
}

int32_t v_pause(void* handle) { return v_set_paused(handle, true); }
int32_t v_restart(void* handle) { return v_set_paused(handle, false); }

int32_t v_reset(void* handle) {
  auto& d = *static_cast<VirtualDevice*>(handle);
  std::vector<OutputBuffer*> back;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    while (!d.queue.empty()) back.push_back(take_oldest(d));
    d.resets += 1;
  }
  for (OutputBuffer* b : back) d.notify(d.user, OUTPUT_MSG_DONE, b);
  d.changed.notify_all();
  return 1;
}

int32_t v_close(void* handle) {
  auto* d = static_cast<VirtualDevice*>(handle);
  {
    std::lock_guard<std::mutex> guard(d->lock);
    // Set under the lock so the player sees it when it rechecks its loop condition.
    d->closing = true;
  }
  d->changed.notify_all();
  // Joining before delete keeps the player from touching the freed record.
  if (d->player.joinable()) d->player.join();
  {
    std::lock_guard<std::mutex> guard(g_close_log_lock);
    g_close_log.closes += 1;
    g_close_log.returned_at_close = d->returned.size();
    g_close_log.queued_at_close = d->queue.size();
  }
  // Copied out first because d is deleted before the CLOSED notification.
  OutputNotifyFn notify = d->notify;
  void* user = d->user;
  delete d;
  notify(user, OUTPUT_MSG_CLOSED, nullptr);
  return 1;
}

OutputUnderruns v_underruns(void* handle) {
  auto& d = *static_cast<VirtualDevice*>(handle);
  std::lock_guard<std::mutex> guard(d.lock);
  return d.underruns;
}

const OutputDeviceOps kVirtualOps = {v_prepare, v_unprepare, v_write,  v_pause,
                                     v_restart, v_reset,     v_close, v_underruns};

}  // namespace

int32_t virtual_device_open(const void* context, const OutputFormat& format, OutputNotifyFn notify, void* user,
                            OutputDevice& device, char* error, size_t error_size) {
  // Options are copied, so the caller's struct may change after open without effect.
  const VirtualDeviceOptions options =
      context != nullptr ? *static_cast<const VirtualDeviceOptions*>(context) : VirtualDeviceOptions{};
  if (options.fail_open) {
    if (error != nullptr && error_size > 0) std::snprintf(error, error_size, "virtual device refused to open");
    return 0;
  }
  auto* d = new (std::nothrow) VirtualDevice;
  if (d == nullptr) return 0;
  d->options = options;
  d->notify = notify;
  d->user = user;
  d->format = format;
  // Started only after notify and user are set, since the player reads them.
  if (options.auto_play) d->player = std::thread([d] { auto_player(*d); });
  device.handle = d;
  device.ops = &kVirtualOps;
  return 1;
}

OutputDeviceFactory virtual_device_factory(const VirtualDeviceOptions& options) {
  return OutputDeviceFactory{virtual_device_open, &options};
}

VirtualDevice* virtual_device_of(const SynthEngine& engine) {
  if (engine.output == nullptr || !engine.output->device_open) return nullptr;
  // Another device kind's handle is never cast to VirtualDevice.
  if (engine.output->device.ops != &kVirtualOps) return nullptr;
  return static_cast<VirtualDevice*>(engine.output->device.handle);
}

int32_t virtual_device_play(VirtualDevice& d, int32_t count) {
  std::vector<OutputBuffer*> back;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    // With five queued and count 3, three come back; when paused or count is zero or below, none
    // do.
    while (!d.paused && !d.queue.empty() && static_cast<int32_t>(back.size()) < count) {
      back.push_back(take_oldest(d));
      d.played += 1;
    }
  }
  for (OutputBuffer* b : back) d.notify(d.user, OUTPUT_MSG_DONE, b);
  d.changed.notify_all();
  return static_cast<int32_t>(back.size());
}

bool virtual_device_wait_writes(VirtualDevice& d, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(d.lock);
  // Returns true at once if enough writes have already arrived.
  return d.changed.wait_for(lock, timeout, [&] { return d.writes.size() >= count; });
}

size_t virtual_device_write_count(VirtualDevice& d) {
  std::lock_guard<std::mutex> guard(d.lock);
  return d.writes.size();
}

size_t virtual_device_queued(VirtualDevice& d) {
  std::lock_guard<std::mutex> guard(d.lock);
  return d.queue.size();
}

VirtualDeviceCloseLog virtual_device_close_log() {
  std::lock_guard<std::mutex> guard(g_close_log_lock);
  return g_close_log;
}

}  // namespace qev
