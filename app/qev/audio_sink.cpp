#include "app/qev/audio_sink.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "app/qev/lossy_encoders.h"
#include "app/qev/value.h"

#ifdef QEV_HAVE_FLAC
#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#endif

namespace qev {
namespace {

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool fail(AudioSink& s, const char* what, int err) { return sink_fail(s, what, err); }
bool put_bytes(AudioSink& s, const void* data, size_t n) { return sink_put_bytes(s, data, n); }
bool seek_to(AudioSink& s, uint64_t offset) { return sink_seek(s, offset); }

// The WAV header; sizes are filled in when the data is complete. Float
// data carries the extended format chunk and the frame count that
// non-PCM WAV files have.
// Unknown data size: the largest the fields hold.
constexpr uint64_t kUnknownSize = UINT64_MAX;

std::vector<uint8_t> wav_header(const AudioFormat& f, uint64_t data_bytes) {
  const uint32_t bytes_per_sample = f.as_float ? 4 : 2;
  const uint32_t block = f.channels * bytes_per_sample;
  const bool unknown = data_bytes == kUnknownSize;
  const uint32_t data = data_bytes > 0xFFFFFFFFull - 64 ? 0xFFFFFFFFu - 64 : static_cast<uint32_t>(data_bytes);
  uint8_t h[58] = {};
  size_t n = 0;
  auto tag = [&](const char* t) {
    std::memcpy(h + n, t, 4);
    n += 4;
  };
  auto add32 = [&](uint32_t v) {
    put32(h + n, v);
    n += 4;
  };
  auto add16 = [&](uint32_t v) {
    put16(h + n, v);
    n += 2;
  };
  tag("RIFF");
  add32(0);  // patched below
  tag("WAVE");
  tag("fmt ");
  add32(f.as_float ? 18 : 16);
  add16(f.as_float ? 3 : 1);
  add16(f.channels);
  add32(f.rate);
  add32(f.rate * block);
  add16(block);
  add16(bytes_per_sample * 8);
  if (f.as_float) {
    add16(0);  // no extension bytes
    tag("fact");
    add32(4);
    add32(data / block);
  }
  tag("data");
  add32(unknown ? 0xFFFFFFFFu : data);
  put32(h + 4, unknown ? 0xFFFFFFFFu : static_cast<uint32_t>(n - 8 + data));
  return std::vector<uint8_t>(h, h + n);
}

#ifdef QEV_HAVE_FLAC
FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void* client) {
  auto& s = *static_cast<AudioSink*>(client);
  return put_bytes(s, buffer, bytes) ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                                     : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus flac_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
  auto& s = *static_cast<AudioSink*>(client);
  return seek_to(s, offset) ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus flac_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
  *offset = static_cast<AudioSink*>(client)->at;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}
#endif

bool begin(AudioSink& s) {
  switch (s.format.type) {
    case AudioType::Wav: {
      // A stream cannot go back to the sizes: it gets them now.
      uint64_t data = 0;
      if (s.to_stdout) {
        const uint64_t frame_bytes = uint64_t{s.format.channels} * (s.format.as_float ? 4 : 2);
        data = s.format.length_known ? s.format.frames * frame_bytes : kUnknownSize;
      }
      const std::vector<uint8_t> h = wav_header(s.format, data);
      return put_bytes(s, h.data(), h.size());
    }
    case AudioType::Raw: return true;
    case AudioType::Flac: {
#ifdef QEV_HAVE_FLAC
      FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
      if (e == nullptr) return fail(s, "cannot start the FLAC encoder", ENOMEM);
      s.flac = e;
      bool ok = FLAC__stream_encoder_set_channels(e, s.format.channels) &&
                FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
                FLAC__stream_encoder_set_sample_rate(e, s.format.rate) &&
                FLAC__stream_encoder_set_compression_level(e, 5);
      // The tags: title and encoder, as Vorbis comments.
      FLAC__StreamMetadata* tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
      s.flac_tags = tags;
      ok = ok && tags != nullptr;
      for (const auto& [name, value] : audio_tags(s.format)) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        ok = ok && FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value.c_str()) &&
             FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, false);
      }
      ok = ok && FLAC__stream_encoder_set_metadata(e, &tags, 1);
      if (s.format.length_known) ok = ok && FLAC__stream_encoder_set_total_samples_estimate(e, s.format.frames);
      // A stream's header keeps what it was given: the encoder cannot go
      // back to it.
      ok = ok && FLAC__stream_encoder_init_stream(e, flac_write, s.to_stdout ? nullptr : flac_seek,
                                                  s.to_stdout ? nullptr : flac_tell, nullptr, &s) ==
                     FLAC__STREAM_ENCODER_INIT_STATUS_OK;
      if (!ok) return fail(s, "cannot start the FLAC encoder", EINVAL);
      return true;
#else
      return fail(s, "FLAC output is not built into this qev", ENOSYS);
#endif
    }
    case AudioType::Ogg:
    case AudioType::Opus:
    case AudioType::Mp3: return lossy_begin(s);
  }
  return false;
}

int16_t saturate16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

}  // namespace

bool sink_fail(AudioSink& s, const char* what, int err) {
  if (s.error.empty()) s.error = std::string(what) + ": " + std::strerror(err != 0 ? err : EIO);
  return false;
}

// Bytes at the write position.
bool sink_put_bytes(AudioSink& s, const void* data, size_t n) {
  if (n == 0) return true;
  if (s.file == nullptr) return fail(s, "cannot write", EBADF);
  errno = 0;
  if (std::fwrite(data, 1, n, s.file) != n) return fail(s, "cannot write", errno);
  s.at += n;
  if (s.at > s.bytes) s.bytes = s.at;
  return true;
}

bool sink_seek(AudioSink& s, uint64_t offset) {
  if (s.file == nullptr || s.to_stdout) return fail(s, "cannot seek", ESPIPE);
  errno = 0;
  if (std::fseek(s.file, static_cast<long>(offset), SEEK_SET) != 0) return fail(s, "cannot write", errno);
  s.at = offset;
  return true;
}


bool audio_type_available(AudioType type) {
  switch (type) {
    case AudioType::Wav:
    case AudioType::Raw: return true;
    case AudioType::Flac:
#ifdef QEV_HAVE_FLAC
      return true;
#else
      return false;
#endif
    case AudioType::Ogg:
    case AudioType::Opus:
    case AudioType::Mp3: return lossy_available(type);
  }
  return false;
}

bool audio_type_lossy(AudioType type) {
  return type == AudioType::Ogg || type == AudioType::Opus || type == AudioType::Mp3;
}

const char* audio_type_name(AudioType type) {
  switch (type) {
    case AudioType::Wav: return "wav";
    case AudioType::Flac: return "flac";
    case AudioType::Ogg: return "ogg";
    case AudioType::Opus: return "opus";
    case AudioType::Mp3: return "mp3";
    case AudioType::Raw: return "raw";
  }
  return "";
}

bool audio_type_of_name(const std::string& name, AudioType& type) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (AudioType t : ALL_AUDIO_TYPES) {
    if (lower == audio_type_name(t)) {
      type = t;
      return true;
    }
  }
  return false;
}

bool path_has_extension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  // A leading dot names a hidden file, not a type.
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  return dot != std::string::npos && dot > name_start && dot + 1 < path.size();
}

bool audio_type_of_path(const std::string& path, AudioType& type) {
  if (!path_has_extension(path)) return false;
  return audio_type_of_name(path.substr(path.rfind('.') + 1), type);
}

bool sink_open(AudioSink& s, const AudioFormat& format, const std::string& path) {
  s = AudioSink{};
  s.format = format;
  errno = 0;
  s.file = std::fopen(path.c_str(), "wb");
  if (s.file == nullptr) return fail(s, "cannot create", errno);
  if (begin(s)) return true;
  sink_abort(s);
  return false;
}

bool sink_open_stdout(AudioSink& s, const AudioFormat& format) {
  s = AudioSink{};
  s.format = format;
  s.to_stdout = true;
  s.file = stdout;
  if (begin(s)) return true;
  sink_abort(s);
  return false;
}

bool sink_write(AudioSink& s, const int32_t* samples, uint32_t frame_count) {
  const size_t n = size_t{frame_count} * s.format.channels;
  s.frames += frame_count;
  if (s.format.type == AudioType::Flac) {
#ifdef QEV_HAVE_FLAC
    s.flac_scratch.resize(n);
    for (size_t i = 0; i < n; ++i) s.flac_scratch[i] = saturate16(samples[i]);
    if (!FLAC__stream_encoder_process_interleaved(static_cast<FLAC__StreamEncoder*>(s.flac), s.flac_scratch.data(),
                                                  frame_count)) {
      return fail(s, "cannot write", EIO);
    }
    return true;
#else
    return fail(s, "FLAC output is not built into this qev", ENOSYS);
#endif
  }
  if (audio_type_lossy(s.format.type)) {
    s.words.resize(n);
    for (size_t i = 0; i < n; ++i) s.words[i] = saturate16(samples[i]);
    return lossy_write(s, s.words.data(), frame_count);
  }
  if (s.format.as_float) {
    s.scratch.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(samples[i]) / 32768.0f;
      uint32_t bits = 0;
      std::memcpy(&bits, &v, 4);
      put32(s.scratch.data() + 4 * i, bits);
    }
  } else {
    if constexpr (std::endian::native == std::endian::little) {
      // The file's byte order already: the samples go out whole, saturated
      // in a loop the compiler turns into vector packs.
      s.words.resize(n);
      for (size_t i = 0; i < n; ++i) s.words[i] = saturate16(samples[i]);
      return put_bytes(s, s.words.data(), n * 2);
    }
    s.scratch.resize(n * 2);
    for (size_t i = 0; i < n; ++i) put16(s.scratch.data() + 2 * i, static_cast<uint16_t>(saturate16(samples[i])));
  }
  return put_bytes(s, s.scratch.data(), s.scratch.size());
}

bool sink_takes_s16(const AudioSink& s) {
  return std::endian::native == std::endian::little &&
         (s.format.type == AudioType::Wav || s.format.type == AudioType::Raw) && !s.format.as_float &&
         s.format.channels == 2;
}

bool sink_write_s16(AudioSink& s, const int16_t* samples, uint32_t frame_count) {
  s.frames += frame_count;
  return put_bytes(s, samples, size_t{frame_count} * 4);
}

bool sink_finish(AudioSink& s) {
  bool ok = true;
  if (s.format.type == AudioType::Flac) {
#ifdef QEV_HAVE_FLAC
    auto* e = static_cast<FLAC__StreamEncoder*>(s.flac);
    ok = FLAC__stream_encoder_finish(e) != 0 && s.error.empty();
    FLAC__stream_encoder_delete(e);
    s.flac = nullptr;
    FLAC__metadata_object_delete(static_cast<FLAC__StreamMetadata*>(s.flac_tags));
    s.flac_tags = nullptr;
    if (!ok) fail(s, "cannot write", EIO);
#endif
  } else if (audio_type_lossy(s.format.type)) {
    ok = lossy_finish(s);
  } else if (s.format.type == AudioType::Wav && !s.to_stdout) {
    const uint64_t header_size = wav_header(s.format, 0).size();
    const std::vector<uint8_t> h = wav_header(s.format, s.bytes - header_size);
    const uint64_t end = s.bytes;
    ok = seek_to(s, 0) && put_bytes(s, h.data(), h.size()) && seek_to(s, end);
  }
  if (s.to_stdout) {
    errno = 0;
    if (ok && std::fflush(stdout) != 0) ok = fail(s, "cannot write", errno);
    s.file = nullptr;
    return ok;
  }
  if (s.file != nullptr) {
    std::FILE* f = s.file;
    s.file = nullptr;
    errno = 0;
    // A full disk often shows only when the buffered bytes are flushed.
    const bool flushed = std::fflush(f) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(f) == 0;
    if (ok && (!flushed || !closed)) ok = fail(s, "cannot write", flush_errno != 0 ? flush_errno : errno);
  }
  return ok;
}

void sink_abort(AudioSink& s) {
#ifdef QEV_HAVE_FLAC
  if (s.flac != nullptr) {
    // Finishing would write the rest of the stream; the file goes anyway.
    FLAC__stream_encoder_delete(static_cast<FLAC__StreamEncoder*>(s.flac));
    s.flac = nullptr;
  }
  if (s.flac_tags != nullptr) FLAC__metadata_object_delete(static_cast<FLAC__StreamMetadata*>(s.flac_tags));
  s.flac_tags = nullptr;
#endif
  lossy_free(s);
  if (s.file != nullptr && !s.to_stdout) std::fclose(s.file);
  s.file = nullptr;
}

}  // namespace qev
