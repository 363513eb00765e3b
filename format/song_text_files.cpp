// The files a song text works with: reading the text from a path, the WAV
// files its waves name (beside the text), and the WAV format itself.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/song_text.h"
#include "format/stream_fields.h"
#include "format/wave.h"

namespace qev {
namespace {

// Little-endian 16-bit read of p[0] and p[1]; the caller makes sure both bytes lie inside the
// image.
uint32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
// The top byte is widened to uint32_t before its 24-bit shift, so a byte of 0x80 or more does not
// shift into the sign bit of int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// Whole-file read, at most limit bytes; false with the reason in error.
bool read_whole(const std::string& path, std::vector<uint8_t>& bytes, uint64_t limit, std::string& error) {
  // Reads in 64 KiB chunks and checks the limit before appending, so bytes never grows past limit;
  // a file of exactly limit bytes passes. The loop ends on the first short read, so a 65536-byte
  // file takes one full read and then a read of 0. On failure bytes may hold what was read so far.
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot open the file";
    return false;
  }
  bytes.clear();
  uint8_t chunk[65536];
  bool ok = true;
  while (true) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, f);
    if (bytes.size() + got > limit) {
      error = "the file is larger than a song may hold";
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) {
      if (std::ferror(f) != 0) {
        error = "cannot read the file";
        ok = false;
      }
      break;
    }
  }
  std::fclose(f);
  return ok;
}

// User data for read_beside, handed over through SongTextSource::user.
struct Beside {
  std::string folder;  // with its trailing separator, or empty
};

bool read_beside(void* user, const std::string& name, std::vector<uint8_t>& bytes, std::string& error) {
  const auto* b = static_cast<const Beside*>(user);
  // A name that starts with a slash or backslash, or has a colon second (a drive such as C:), is
  // used as given; any other is joined to the folder, and an empty folder leaves it relative to
  // the working directory.
  const bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'));
  return read_whole(absolute ? name : b->folder + name, bytes, LOAD_BUDGET_BYTES, error);
}

}  // namespace

// Walks the RIFF chunks from offset 12, keeping the first fmt and the first data chunk and
// ignoring later ones; every check comes before wave_set_data, so a rejected file leaves the entry
// as it was.
bool wave_from_wav(const uint8_t* p, size_t size, WaveEntry& entry, std::string& error) {
  if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
    error = "not a WAV file (no RIFF WAVE header)";
    return false;
  }
  const uint8_t* fmt = nullptr;
  uint32_t fmt_size = 0;
  const uint8_t* data = nullptr;
  uint32_t data_size = 0;
  size_t at = 12;
  while (at + 8 <= size) {
    const uint32_t len = le32(p + at + 4);
    const size_t body = at + 8;
    const size_t avail = size - body;
    if (std::memcmp(p + at, "fmt ", 4) == 0 && fmt == nullptr) {
      fmt = p + body;
      fmt_size = static_cast<uint32_t>(len < avail ? len : avail);
    } else if (std::memcmp(p + at, "data", 4) == 0 && data == nullptr) {
      data = p + body;
      // A data chunk cut short by the end of the file keeps what is there.
      data_size = static_cast<uint32_t>(len < avail ? len : avail);
    }
    // A chunk that reaches or passes the end of the image ends the walk, which also keeps at from
    // moving past size. Example: size 100 with a chunk at 12 of len 80 gives avail 80, so the walk
    // stops.
    if (len >= avail) break;
    // A chunk body of odd length is followed by one pad byte.
    at = body + len + (len & 1);
  }
  // 16 bytes cover every field read below, up to the sample size at offset 14.
  if (fmt == nullptr || fmt_size < 16) {
    error = "no format chunk";
    return false;
  }
  if (data == nullptr) {
    error = "no data chunk";
    return false;
  }
  uint32_t tag = le16(fmt);
  const uint32_t channels = le16(fmt + 2);
  const uint32_t rate = le32(fmt + 4);
  const uint32_t bits = le16(fmt + 14);
  // The extensible layout names its sample format in the first two bytes of
  // its subformat.
  if (tag == 0xFFFE && fmt_size >= 26) tag = le16(fmt + 24);
  if (tag != 1) {
    error = "unsupported sample format " + std::to_string(tag) + " (only integer PCM can be read)";
    return false;
  }
  if (bits != 8 && bits != 16) {
    error = "unsupported sample size of " + std::to_string(bits) + " bits (8 or 16 can be read)";
    return false;
  }
  if (channels != 1 && channels != 2) {
    error = "unsupported channel count " + std::to_string(channels) + " (mono or stereo can be read)";
    return false;
  }
  // Example: stereo 16-bit gives 4 bytes a frame, so a 10-byte data chunk yields 2 frames and the
  // trailing partial frame is dropped.
  const uint32_t frame_bytes = channels * bits / 8;
  const uint32_t frames = data_size / frame_bytes;
  if (frames == 0) {
    error = "no samples in the data chunk";
    return false;
  }
  // 16-bit WAV samples are signed, 8-bit ones unsigned around 128.
  wave_set_data(entry, data, frames, bits == 16 ? WAVE_FMT_S16 : WAVE_FMT_U8, static_cast<int32_t>(channels), 1, 1);
  entry.sample_rate = rate;
  return true;
}

bool song_text_read_path(const char* path, Song& song, std::vector<std::string>& errors,
                         std::vector<std::string>* warnings, bool warnings_as_errors,
                         std::vector<std::string>* included) {
  std::vector<uint8_t> text;
  std::string why;
  if (!read_whole(path, text, LOAD_BUDGET_BYTES, why)) {
    errors.push_back(std::string(path) + ": " + why);
    return false;
  }
  Beside beside;
  const std::string p = path;
  // The folder keeps its separator: "songs/a.txt" gives "songs/", a bare name gives an empty
  // folder.
  const size_t slash = p.find_last_of("/\\");
  if (slash != std::string::npos) beside.folder = p.substr(0, slash + 1);
  SongTextSource source;
  source.file_name = p;
  source.read_file = read_beside;
  source.user = &beside;
  source.warnings = warnings;
  source.warnings_as_errors = warnings_as_errors;
  source.included = included;
  // The text goes over with its size and is not zero-terminated; beside is a local, so source.user
  // points at it only until this function returns.
  return song_text_read(reinterpret_cast<const char*>(text.data()), text.size(), source, song, errors);
}

}  // namespace qev
