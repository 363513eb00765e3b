// Where rendered audio goes: a WAV file (16-bit PCM or 32-bit float), a FLAC
// file (16-bit, lossless), an Ogg Vorbis, Ogg Opus or MP3 file (lossy, from
// the 16-bit samples) or raw little-endian samples, on a file or on standard
// output. Every type but WAV and raw carries the song's title and "qev" as
// its encoder in its tags. Samples arrive as 32-bit integers on the 16-bit scale,
// interleaved; 16-bit outputs saturate them, float output divides by 32768
// without a limit. Everything goes out as it comes: a file's header is
// completed at the end, while standard output, which cannot go back, gets
// the sizes of the length known beforehand (AudioFormat::frames), or for a
// WAV of unknown length the largest sizes the fields hold (0xFFFFFFFF), as
// common tools write when they stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qev {

enum class AudioType : uint8_t { Wav, Flac, Ogg, Opus, Mp3, Raw };

// Every type, in the order the help and the errors list them.
inline constexpr AudioType ALL_AUDIO_TYPES[] = {AudioType::Wav,  AudioType::Flac, AudioType::Ogg,
                                                AudioType::Opus, AudioType::Mp3,  AudioType::Raw};
// "wav, flac, ogg, opus, mp3 or raw"
inline constexpr const char* AUDIO_TYPE_LIST = "wav, flac, ogg, opus, mp3 or raw";

struct AudioFormat {
  AudioType type = AudioType::Wav;
  uint32_t rate = 44100;
  uint32_t channels = 2;
  bool as_float = false;
  std::string title;  // the song's title bytes, for the tags
  // The frames the output will hold, when known before the first one.
  bool length_known = false;
  uint64_t frames = 0;
};

struct AudioSink {
  AudioFormat format;
  std::FILE* file = nullptr;
  bool to_stdout = false;     // file is standard output: no going back
  uint64_t at = 0;            // write position
  uint64_t bytes = 0;         // total bytes written
  uint64_t frames = 0;
  void* flac = nullptr;       // the FLAC encoder
  void* flac_tags = nullptr;  // its comment block, freed after it
  void* lossy = nullptr;      // the Vorbis, Opus or MP3 encoder's state
  std::string error;          // "cannot write: why"
  std::vector<uint8_t> scratch;
  std::vector<int16_t> words;  // 16-bit samples on their way into scratch
  std::vector<int32_t> flac_scratch;
};

// Whether this build can write the type (FLAC needs libFLAC, the lossy
// types their encoders).
bool audio_type_available(AudioType type);
// Lossy types take 16-bit samples only.
bool audio_type_lossy(AudioType type);
const char* audio_type_name(AudioType type);
// The type a name asks for ("wav", "FLAC"); false when it is none.
bool audio_type_of_name(const std::string& name, AudioType& type);
// The type a file name's extension asks for (.wav, .flac, .ogg, .opus, .mp3,
// .raw); false when the extension is none of them.
bool audio_type_of_path(const std::string& path, AudioType& type);
// Whether the file name has an extension at all.
bool path_has_extension(const std::string& path);

// Opens path for writing ("-" is not special here), or standard output.
bool sink_open(AudioSink& sink, const AudioFormat& format, const std::string& path);
bool sink_open_stdout(AudioSink& sink, const AudioFormat& format);
// Appends frame_count frames of format.channels interleaved samples.
bool sink_write(AudioSink& sink, const int32_t* samples, uint32_t frame_count);
// Whether the sink writes 16-bit stereo samples in the host's byte order:
// then sink_write_s16 takes the player's samples as they are.
bool sink_takes_s16(const AudioSink& sink);
// Appends frame_count frames of 16-bit stereo samples, the same bytes as
// sink_write would write for them widened; only where sink_takes_s16.
bool sink_write_s16(AudioSink& sink, const int16_t* samples, uint32_t frame_count);
// Completes the header (sizes) or the FLAC stream and closes the output.
bool sink_finish(AudioSink& sink);
void sink_abort(AudioSink& sink);

// For the encoders: bytes at the write position, moving it; and the write
// position (a file's header is completed last). Both note a failure in
// sink.error and return false.
bool sink_put_bytes(AudioSink& sink, const void* data, size_t n);
bool sink_seek(AudioSink& sink, uint64_t offset);
bool sink_fail(AudioSink& sink, const char* what, int err);

}  // namespace qev
