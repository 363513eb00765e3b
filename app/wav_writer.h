// The WAV file of a render: a 44-byte header with both sizes patched when the
// last block is in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qev {

struct WavWriter {
  std::FILE* file = nullptr;
  std::string path;
  std::string error;  // what failed, for the one-line report
  uint64_t data_bytes = 0;
};

// Creates the file and writes the header with zero sizes.
bool wav_open(WavWriter& w, const std::string& path, uint32_t sample_rate);
bool wav_write(WavWriter& w, const void* data, uint32_t size);
// Patches the RIFF and data sizes and closes the file.
bool wav_finish(WavWriter& w);
// Closes without finishing (after a failure).
void wav_abort(WavWriter& w);

}  // namespace qev
