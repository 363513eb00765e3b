/*
 * Builds the two kinds of ByteStream, one over a memory block and one over a C file, by filling in
 * their read and close function pointers. Callers then go through stream_read and stream_close.
 * Each stream is allocated without throwing, null is returned when that fails, and close deletes
 * the stream.
 */
#include "format/stream.h"

#include <cstring>
#include <new>

namespace qev {
namespace {

uint32_t memory_read(ByteStream* s, void* dest, uint32_t size, uint32_t count) {
  // size x count is taken in 64 bits so that a huge request cannot wrap into a
  // small one; the copy never passes the end of the block.
  uint64_t wanted = uint64_t{size} * count;
  // position never passes length, because each read advances it by at most what is left.
  uint64_t left = s->length - s->position;
  uint32_t n = static_cast<uint32_t>(wanted < left ? wanted : left);
  // A request larger than the remaining bytes marks the stream as ended.
  if (n < wanted) s->ended = 1;
  if (n != 0) {
    std::memcpy(dest, s->base + s->position, n);
    s->position += n;
  }
  return n;
}

int memory_close(ByteStream* s) {
  delete s;
  return 1;
}

uint32_t file_read(ByteStream* s, void* dest, uint32_t size, uint32_t count) {
  // fread counts whole elements, not bytes.
  const auto got = static_cast<uint32_t>(std::fread(dest, size, count, s->handle));
  if (got < count) s->ended = 1;
  return got;
}

int file_close(ByteStream* s) {
  // The file is closed only when the stream owns it.
  if (s->owns_file != 0) std::fclose(s->handle);
  delete s;
  return 1;
}

}  // namespace

ByteStream* stream_open_memory(const void* base, uint32_t length) {
  auto* s = new (std::nothrow) ByteStream{};
  if (s == nullptr) return nullptr;
  s->read = memory_read;
  s->close = memory_close;
  s->base = static_cast<const uint8_t*>(base);
  // A null block gets length 0, so every read copies nothing.
  s->length = base != nullptr ? length : 0;
  return s;
}

ByteStream* stream_open_file(std::FILE* handle, uint32_t owns_file) {
  auto* s = new (std::nothrow) ByteStream{};
  if (s == nullptr) return nullptr;
  s->read = file_read;
  s->close = file_close;
  s->handle = handle;
  s->owns_file = owns_file;
  return s;
}

ByteStream* stream_open_path(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return nullptr;
  ByteStream* s = stream_open_file(f, 1);
  // No stream took the file, so it is closed here.
  if (s == nullptr) std::fclose(f);
  return s;
}

}  // namespace qev
