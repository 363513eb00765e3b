#include "output/output.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "output/state.h"

namespace qev {
namespace {

// Device notifications land here, on whatever thread the device uses; they
// only queue the message for the message thread.
void post_message(void* user, uint32_t message, OutputBuffer*) {
  auto* st = static_cast<OutputState*>(user);
  {
    std::lock_guard<std::mutex> guard(st->message_lock);
    if (message == OUTPUT_MSG_DONE) {
      st->pending_done += 1;
    } else if (message == OUTPUT_MSG_CLOSED) {
      st->closed = true;
    } else {
      return;  // anything else is of no interest
    }
  }
  st->message_ready.notify_one();
}

void post_quit(OutputState& st) {
  {
    std::lock_guard<std::mutex> guard(st.message_lock);
    st.quit = true;
  }
  st.message_ready.notify_one();
}

// Counts the buffers the device gives back, until the device is closed.
int32_t output_message_loop(OutputState& st) {
  std::unique_lock<std::mutex> lock(st.message_lock);
  for (;;) {
    st.message_ready.wait(lock, [&] { return st.pending_done > 0 || st.closed || st.quit; });
    if (st.pending_done > 0) {
      st.pending_done -= 1;
      lock.unlock();
      {
        std::lock_guard<std::mutex> guard(st.output_lock);
        st.free_buffers += 1;
        st.buffers_free.notify_one();
      }
      lock.lock();
      continue;
    }
    break;  // closed or told to quit
  }
  return 0;
}

// Whether a rendered buffer holds a sample at full scale, which is where the
// fill's 16-bit saturation holds a louder mix. Read after the fill, off the
// engine's loop: a listener who turns the volume up wants to know that the
// sound now clips.
bool buffer_reaches_full_scale(const uint8_t* data, uint32_t bytes) {
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    const auto v = static_cast<int16_t>(static_cast<uint16_t>(data[i] | data[i + 1] << 8));
    if (v >= 32767 || v <= -32767) return true;
  }
  return false;
}

// Renders into every buffer the device has given back and queues it again.
// The device gives buffers back in the order they were written, so the ring
// index always names one that has come back.
//
// Between buffers the writer sleeps until one comes back or it is told to
// stop, rather than looking every millisecond: a buffer lasts 45 ms, and a
// thousand wake-ups a second would cost more than rendering the music.
int32_t output_writer_loop(SynthEngine& engine, OutputState& st) {
  output_platform_raise_thread_priority();
  std::unique_lock<std::mutex> lock(st.output_lock);
  for (;;) {
    // A device that gives buffers back as fast as they come (a file, a null
    // sink) keeps free_buffers above zero for ever: the stop is tested
    // before every fill, not only before the writer sleeps.
    while (st.free_buffers > 0 && st.output_running.load() != 0) {
      lock.unlock();
      OutputBuffer& h = st.headers[static_cast<size_t>(st.next_buffer)];
      // The fill adds into the block. When the music ends a fill early the
      // rest of the block stays zero and the whole block is played.
      std::memset(h.data, 0, h.length);
      if (st.source.fill != nullptr) {
        st.source.fill(st.source.user, h.data, h.length);
      } else {
        synth_fill_stereo(engine, h.data, h.length);
      }
      if (buffer_reaches_full_scale(h.data, h.length)) st.clipped_buffers.fetch_add(1, std::memory_order_relaxed);
      h.flags = OUTPUT_BUFFER_PREPARED;
      st.device.ops->write(st.device.handle, h);
      st.next_buffer = (st.next_buffer + 1) % OUTPUT_BUFFER_COUNT;
      lock.lock();
      st.free_buffers -= 1;
    }
    if (st.output_running.load() == 0) break;
    st.buffers_free.wait(lock, [&] { return st.free_buffers > 0 || st.output_running.load() == 0; });
  }
  return 0;
}

// Tells the writer to stop. output_running changes under the engine lock, so
// that no fill is cut in two; output_lock is then taken to wake a writer that
// sleeps, which cannot miss the change: it tests output_running under that
// lock before it sleeps.
void stop_writer(SynthEngine& engine, OutputState& st) {
  synth_lock(engine);
  st.output_running.store(0);
  synth_unlock(engine);
  std::lock_guard<std::mutex> guard(st.output_lock);
  st.buffers_free.notify_all();
}

// Ends and joins the message thread of an output whose device never opened.
void stop_message_thread(OutputState& st) {
  post_quit(st);
  if (st.message_thread.joinable()) st.message_thread.join();
}

// Stops the writer, takes every buffer back from the device, closes it and
// ends both threads. The state itself stays.
//
// The writer is waited for until it has ended, however long its last fill
// takes: a device closed under a writer that is still rendering would be
// handed a buffer after it is gone. The message thread ends with the device's
// closing notification; it too is joined before anything is released.
void shut_down(SynthEngine& engine, OutputState& st) {
  if (st.device_open) {
    // A paused device would hold its buffers and the writer would never see
    // them again.
    st.device.ops->restart(st.device.handle);
    stop_writer(engine, st);
    if (st.writer_thread.joinable()) st.writer_thread.join();

    st.device.ops->reset(st.device.handle);
    for (OutputBuffer& h : st.headers) {
      if ((h.flags & OUTPUT_BUFFER_PREPARED) != 0) st.device.ops->unprepare(st.device.handle, h);
    }
    st.device.ops->close(st.device.handle);
    st.device_open = false;
  }
  // A device that never opened, or one that failed to say it closed, leaves
  // the message thread waiting: tell it to end.
  post_quit(st);
  if (st.writer_thread.joinable()) st.writer_thread.join();
  if (st.message_thread.joinable()) st.message_thread.join();
}

}  // namespace

int32_t output_open(SynthEngine& engine, const OutputDeviceFactory& factory, const OutputSource& source) {
  if (engine.output != nullptr) {
    if (engine.output->device_open) return 1;
    // A device that failed before may be tried again.
    delete engine.output;
    engine.output = nullptr;
  }
  auto* st = new (std::nothrow) OutputState;
  if (st == nullptr) return 0;
  engine.output = st;
  st->source = source;

  OutputFormat format;
  format.sample_rate = engine.sample_rate;

  try {
    st->message_thread = std::thread([st] { output_message_loop(*st); });
  } catch (const std::system_error& e) {
    std::snprintf(st->error, sizeof st->error, "cannot start the device-message thread: %s", e.what());
    return 0;
  }

  const OutputDeviceOpenFn open = factory.open != nullptr ? factory.open : output_platform_device_open;
  if (open(factory.context, format, post_message, st, st->device, st->error, sizeof st->error) == 0) {
    if (st->error[0] == '\0') std::snprintf(st->error, sizeof st->error, "cannot open the audio device");
    // Nothing will ever notify this thread: end it rather than leave it waiting.
    stop_message_thread(*st);
    return 0;
  }
  st->device_open = true;

  for (int32_t i = 0; i < OUTPUT_BUFFER_COUNT; ++i) {
    OutputBuffer& h = st->headers[static_cast<size_t>(i)];
    h = OutputBuffer{};
    h.length = OUTPUT_BUFFER_BYTES;
    h.data = st->data[i];
    st->device.ops->prepare(st->device.handle, h);
  }
  st->free_buffers = OUTPUT_BUFFER_COUNT;
  st->next_buffer = 0;
  st->output_running.store(1);

  try {
    st->writer_thread = std::thread([&engine, st] { output_writer_loop(engine, *st); });
  } catch (const std::system_error& e) {
    std::snprintf(st->error, sizeof st->error, "cannot start the writer thread: %s", e.what());
    st->output_running.store(0);
    shut_down(engine, *st);  // the reason stays for the host
    return 0;
  }
  return 1;
}

void output_pause(SynthEngine& engine, uint8_t paused) {
  OutputState* st = engine.output;
  if (st == nullptr || !st->device_open) return;
  if (paused != 0) {
    st->device.ops->pause(st->device.handle);
  } else {
    st->device.ops->restart(st->device.handle);
  }
}

int32_t output_close(SynthEngine& engine) {
  OutputState* st = engine.output;
  if (st == nullptr) return 1;
  shut_down(engine, *st);
  delete st;
  engine.output = nullptr;
  return 1;
}

bool output_is_running(const SynthEngine& engine) {
  return engine.output != nullptr && engine.output->output_running.load() != 0;
}

OutputUnderruns output_underruns(const SynthEngine& engine) {
  const OutputState* st = engine.output;
  if (st == nullptr || !st->device_open || st->device.ops->underruns == nullptr) return {};
  return st->device.ops->underruns(st->device.handle);
}

uint64_t output_clipped_buffers(const SynthEngine& engine) {
  return engine.output != nullptr ? engine.output->clipped_buffers.load(std::memory_order_relaxed) : 0;
}

const char* output_error(const SynthEngine& engine) {
  return engine.output != nullptr ? engine.output->error : "";
}

}  // namespace qev
