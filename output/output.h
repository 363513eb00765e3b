// Audio device output: four device buffers kept filled by a writer thread that
// renders through the engine, and a message thread counting returned buffers.
#pragma once

#include <cstdint>

#include "output/device.h"
#include "synth/engine.h"

namespace qev {

// What fills the device's buffers. By default the engine's own fill; a
// layer above the engine that does more in its render (a player that goes
// on with the next song inside one render) gives its own. `fill` runs on
// the writer thread with no lock held, and writes `bytes` bytes (whole
// frames) of 16-bit little-endian stereo into `data`, which come zeroed.
struct OutputSource {
  void (*fill)(void* user, uint8_t* data, uint32_t bytes) = nullptr;
  void* user = nullptr;
};

// Opens the sound device and starts the threads; 1 on success, 0 when the
// device cannot be opened (nothing then renders; output_error tells why).
// Without a factory, the platform's sound device; without a source, the
// engine's fill.
int32_t output_open(SynthEngine& engine, const OutputDeviceFactory& factory = {}, const OutputSource& source = {});
// Pauses the device when paused is nonzero, resumes it otherwise.
void output_pause(SynthEngine& engine, uint8_t paused);
// Stops the threads, gives back and releases the buffers and closes the
// device; always 1.
int32_t output_close(SynthEngine& engine);
// Whether the device opened and its writer runs.
bool output_is_running(const SynthEngine& engine);
// The underruns and suspends the open device has recovered from; zero when
// no device is open.
OutputUnderruns output_underruns(const SynthEngine& engine);
// The buffers played so far in which some sample reached full scale (the
// mix saturated at 16 bits there); zero when no device is open. Any thread.
uint64_t output_clipped_buffers(const SynthEngine& engine);
// Why the last output_open on this engine failed, or "" when it did not.
const char* output_error(const SynthEngine& engine);

}  // namespace qev
