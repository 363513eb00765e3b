// Byte streams: the one reader object through which every song, instrument and
// effect-settings reader pulls its bytes, over a memory block or an open file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace qev {

struct ByteStream;

// Copies up to size x count bytes into dest. The memory variant returns the
// number of bytes copied, the file variant the number of whole elements.
using StreamReadFn = uint32_t (*)(ByteStream* stream, void* dest, uint32_t size, uint32_t count);
using StreamCloseFn = int (*)(ByteStream* stream);

struct ByteStream {
  StreamReadFn read = nullptr;
  StreamCloseFn close = nullptr;
  std::FILE* handle = nullptr;
  uint32_t position = 0;
  uint32_t length = 0;
  const uint8_t* base = nullptr;
  uint32_t owns_file = 0;
  // Set once a read came up short: the input ended before what was asked.
  uint32_t ended = 0;
};

// A stream over a caller's memory block, which is never written or freed.
ByteStream* stream_open_memory(const void* base, uint32_t length);
// A stream over an open file; with owns_file nonzero, closing it closes the file.
ByteStream* stream_open_file(std::FILE* handle, uint32_t owns_file);
// Opens path for binary reading; null when the file cannot be opened.
ByteStream* stream_open_path(const char* path);

inline uint32_t stream_read(ByteStream* stream, void* dest, uint32_t size, uint32_t count) {
  const uint32_t got = stream->read(stream, dest, size, count);
  // Byte-wise reads count the same for every kind of stream, so a short one
  // is seen here even for a host's own read operation.
  if (size == 1 && got < count) stream->ended = 1;
  return got;
}
inline int stream_close(ByteStream* stream) { return stream->close(stream); }

}  // namespace qev
