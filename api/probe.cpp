// Telling what a file holds from its header, without loading it: a file
// browser or a playlist can show a song's title and length before anything
// is decoded.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "api/errors.h"
#include "format/fx_settings.h"
#include "format/instrument.h"
#include "format/song.h"
#include "format/stream.h"

// The JavaScript module reads the record at fixed offsets.
static_assert(sizeof(qev_probe_info) == 100 && offsetof(qev_probe_info, channels) == 80 &&
              offsetof(qev_probe_info, loop_point) == 96);

namespace {

// This describes one recognised file type: an 8-character magic plus the string literal's
// terminator, the kind code reported to the caller, and the highest version accepted.
struct Kind {
  const char magic[9];
  int32_t kind;
  uint8_t latest;  // the latest version read; above it the file is refused
};

// The effect-settings reader takes any version; its probe does as well.
constexpr Kind kKinds[] = {
    {"qev!song", QEV_KIND_SONG, qev::SONG_VERSION},
    {"qev!inst", QEV_KIND_INSTRUMENT, qev::INST_VERSION},
    {"qev!efex", QEV_KIND_FX_SETTINGS, 255},
};

// This is the magic's length without the terminator. The version byte sits at offset 8, and a
// song's body starts at offset 9.
constexpr size_t kMagicSize = 8;

// This fills out with the kind and version, and for a song also the header fields. It returns the
// first failure as a status with this thread's message set.
qev_status probe(const uint8_t* bytes, size_t size, qev_probe_info& out) {
  const Kind* kind = nullptr;
  // Only the first min(size, 8) bytes are compared, so a short prefix can match. All three magics
  // begin "qev!", so several kinds may match and the last one wins. For example, 3 bytes "qev"
  // match every kind, end as the effect-settings kind, and are then refused as truncated below. A
  // size of 0 matches nothing.
  for (const Kind& k : kKinds) {
    const size_t n = std::min(size, kMagicSize);
    if (n > 0 && std::memcmp(bytes, k.magic, n) == 0) kind = &k;
  }
  if (kind == nullptr) return qev::api_error(QEV_ERROR_NOT_A_SONG, "the data begins with no known magic");
  // The version byte is at offset 8, so at least 9 bytes are needed.
  if (size <= kMagicSize) return qev::api_error(QEV_ERROR_TRUNCATED, "%zu bytes: the data ends before its version", size);
  const uint8_t version = bytes[kMagicSize];
  // The effect-settings entry's latest value is 255, so its version never fails this test.
  if (version > kind->latest) {
    return qev::api_error(QEV_ERROR_UNSUPPORTED_VERSION, "%s version %u is above %u, the latest this library reads",
                          kind->magic, version, kind->latest);
  }
  out.kind = kind->kind;
  out.version = version;
  // Only songs are read further. Other kinds report nothing beyond kind and version.
  if (kind->kind != QEV_KIND_SONG) return QEV_OK;

  // The body is what follows the magic and version byte, capped at UINT32_MAX because the stream
  // takes a 32-bit length. For example, a 9-byte input gives a body of 0.
  const size_t body = std::min<size_t>(size - kMagicSize - 1, UINT32_MAX);
  qev::ByteStream* stream = qev::stream_open_memory(bytes + kMagicSize + 1, static_cast<uint32_t>(body));
  if (stream == nullptr) return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  auto song = std::unique_ptr<qev::Song>(new (std::nothrow) qev::Song{});
  if (song == nullptr) {
    qev::stream_close(stream);
    return qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  // This is scratch space the header reader requires. Its contents are not used here.
  uint16_t dropped[256 - qev::MAX_CHANNELS] = {};
  qev::song_read_header(version, stream, *song, dropped);
  // The stream's ended flag is read before the stream is closed.
  const bool ended = stream->ended != 0;
  qev::stream_close(stream);
  if (ended) return qev::api_error(QEV_ERROR_TRUNCATED, "the song ends inside its header");
  // At most the size of out.title is copied, and the last byte is then forced to zero. A title
  // that fills the whole field therefore loses its final character but always ends in a
  // terminator.
  std::memcpy(out.title, song->title.data(), std::min(sizeof out.title, song->title.size()));
  out.title[sizeof out.title - 1] = 0;
  out.channels = song->channel_count;
  out.rows = song->song_length;
  out.instruments = song->instrument_count;
  out.patterns = song->pattern_count;
  // A song flagged SONG_NO_LOOP reports -1, the same rule qev_song_loop_point uses.
  out.loop_point = (song->flags & qev::SONG_NO_LOOP) != 0 ? -1 : song->loop_point;
  return QEV_OK;
}

}  // namespace

extern "C" {

QEV_API qev_status qev_probe(const void* data, size_t size, qev_probe_info* info) {
  if (info == nullptr) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "qev_probe: info is NULL");
  // The caller's size field says how much of the record it can take. Any value below 12 is refused
  // before anything is read.
  if (info->size < 12) {
    return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "info->size %u is below 12", static_cast<unsigned>(info->size));
  }
  if (data == nullptr && size != 0) return qev::api_error(QEV_ERROR_INVALID_ARGUMENT, "qev_probe: data is NULL");
  // The full record is built locally and only out.size bytes are copied. A caller with info->size
  // 12 gets just the first 12 bytes, and info is untouched on any failure.
  qev_probe_info out;
  std::memset(&out, 0, sizeof out);
  out.size = static_cast<uint32_t>(std::min<size_t>(info->size, sizeof out));
  // This default stays for non-song kinds and for songs that are refused.
  out.loop_point = -1;
  qev_status status = QEV_OK;
  // Any exception from reading, such as an allocation failure, becomes QEV_ERROR_OUT_OF_MEMORY.
  try {
    status = probe(static_cast<const uint8_t*>(data), size, out);
  } catch (...) {
    status = qev::api_error(QEV_ERROR_OUT_OF_MEMORY, "out of memory");
  }
  if (status != QEV_OK) return status;
  std::memcpy(info, &out, out.size);
  return QEV_OK;
}

}  // extern "C"
