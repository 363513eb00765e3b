/*
 * Writes 16-bit stereo PCM WAV output to a file or to standard output. wav_open or wav_open_stdout
 * starts with a 44-byte header whose two size fields are zero. wav_write appends sample bytes, and
 * wav_finish fills in both sizes: a file is sought back into and closed, while for standard output
 * the whole image is held in memory and written at once. Each failure leaves an error naming the
 * path and the system reason.
 */
#include "app/wav_writer.h"

#include <cerrno>
#include <cstring>

namespace qev {
namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool fail(WavWriter& w, const char* what) {
  // errno is cleared before each call that may fail, so zero means no reason was given and EIO is
  // reported.
  w.error = std::string(what) + " " + w.path + ": " + std::strerror(errno != 0 ? errno : EIO);
  return false;
}

constexpr long kRiffSizeAt = 4;
constexpr long kDataSizeAt = 40;

// Two channels of 16 bits give block align 4 and byte rate rate*4, e.g. 176400 at 44100.
void header(uint8_t* h, uint32_t rate) {
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 0);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 2);
  put32(h + 24, rate);
  put32(h + 28, rate * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, 0);
}

}  // namespace

bool wav_open(WavWriter& w, const std::string& path, uint32_t rate) {
  w.path = path;
  w.data_bytes = 0;
  w.to_stdout = false;
  errno = 0;
  w.file = std::fopen(path.c_str(), "wb");
  if (w.file == nullptr) return fail(w, "cannot create");
  uint8_t h[44];
  header(h, rate);
  // On a failed header write the file is closed before returning false; the header also counts in
  // data_bytes.
  return wav_write(w, h, sizeof h) || (wav_abort(w), false);
}

bool wav_open_stdout(WavWriter& w, uint32_t rate) {
  w.path = "standard output";
  // Counts the header, matching what wav_open does through wav_write.
  w.data_bytes = 44;
  w.to_stdout = true;
  w.file = stdout;
  w.held.assign(44, 0);
  header(w.held.data(), rate);
  return true;
}

bool wav_write(WavWriter& w, const void* data, uint32_t size) {
  if (w.to_stdout) {
    const auto* p = static_cast<const uint8_t*>(data);
    w.held.insert(w.held.end(), p, p + size);
    w.data_bytes += size;
    return true;
  }
  errno = 0;
  if (std::fwrite(data, 1, size, w.file) != size) return fail(w, "cannot write");
  w.data_bytes += size;
  return true;
}

bool wav_finish(WavWriter& w) {
  if (w.to_stdout) {
    const auto riff_size = static_cast<uint32_t>(w.held.size() - 8);
    put32(w.held.data() + kRiffSizeAt, riff_size);
    // For 1000 sample bytes the image is 1044: RIFF size 1036, data size 1036+4-40 = 1000.
    put32(w.held.data() + kDataSizeAt, riff_size + 4 - kDataSizeAt);
    w.file = nullptr;
    errno = 0;
    const bool written = std::fwrite(w.held.data(), 1, w.held.size(), stdout) == w.held.size();
    // Swapping with an empty vector frees the memory, not just the contents.
    std::vector<uint8_t>().swap(w.held);
    if (!written || std::fflush(stdout) != 0) return fail(w, "cannot write");
    return true;
  }
  errno = 0;
  long length = std::ftell(w.file);
  if (length < 44) return fail(w, "cannot write");
  uint8_t b[4];
  auto riff_size = static_cast<uint32_t>(length - 8);
  put32(b, riff_size);
  if (std::fseek(w.file, kRiffSizeAt, SEEK_SET) != 0 || std::fwrite(b, 1, 4, w.file) != 4) {
    return fail(w, "cannot write");
  }
  put32(b, riff_size + 4 - kDataSizeAt);
  if (std::fseek(w.file, kDataSizeAt, SEEK_SET) != 0 || std::fwrite(b, 1, 4, w.file) != 4) {
    return fail(w, "cannot write");
  }
  std::FILE* f = w.file;
  // Cleared before closing, so a later wav_abort cannot close the stream a second time.
  w.file = nullptr;
  errno = 0;
  // A full disk often shows only when the buffered data is flushed.
  bool flushed = std::fflush(f) == 0;
  bool closed = std::fclose(f) == 0;
  if (!flushed || !closed) return fail(w, "cannot finish");
  return true;
}

void wav_abort(WavWriter& w) {
  std::vector<uint8_t>().swap(w.held);
  if (w.to_stdout) {
    w.file = nullptr;
    return;
  }
  if (w.file != nullptr) std::fclose(w.file);
  w.file = nullptr;
}

}  // namespace qev
