// The lossy outputs of an audio sink: Ogg Vorbis (libvorbis), Ogg Opus
// (libopusenc, which takes any rate and encodes at the 48 kHz Opus works in)
// and MP3 (libmp3lame, with an ID3v2 tag in front and the encoder's
// delay-and-padding frame, so that players cut the stream to the frames
// rendered). Each is there when the build found its library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/qev/audio_sink.h"

namespace qev {

// The tags every tagged output carries: TITLE (the song's title as UTF-8,
// when it has one) and ENCODER ("qev").
std::vector<std::pair<const char*, std::string>> audio_tags(const AudioFormat& format);

bool lossy_available(AudioType type);
// Starts the encoder of sink.format.type and writes the stream's headers.
bool lossy_begin(AudioSink& sink);
// Encodes frame_count frames of interleaved 16-bit samples.
bool lossy_write(AudioSink& sink, const int16_t* samples, uint32_t frame_count);
// Encodes what the encoder still holds and completes the stream.
bool lossy_finish(AudioSink& sink);
// Releases the encoder (after lossy_finish, or instead of it).
void lossy_free(AudioSink& sink);

}  // namespace qev
