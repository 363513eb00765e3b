// The WAV file of a render: a 44-byte header with both sizes patched when the
// last block is in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qev {

struct WavWriter {
  std::FILE* file = nullptr;
  std::string path;
  std::string error;  // what failed, for the one-line report
  uint64_t data_bytes = 0;
  // Standard output cannot be sought back to for the sizes: the whole file
  // is held and written when it is finished.
  bool to_stdout = false;
  std::vector<uint8_t> held;
};

// Creates the file and writes the header with zero sizes.
bool wav_open(WavWriter& w, const std::string& path, uint32_t sample_rate);
// The same onto standard output (which must be in binary mode).
bool wav_open_stdout(WavWriter& w, uint32_t sample_rate);
bool wav_write(WavWriter& w, const void* data, uint32_t size);
// Patches the RIFF and data sizes and closes the file.
bool wav_finish(WavWriter& w);
// Closes without finishing (after a failure).
void wav_abort(WavWriter& w);

}  // namespace qev
