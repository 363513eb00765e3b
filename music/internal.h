// Helpers shared by the pieces of the music routine. The song model is read
// defensively: counts that disagree with the arrays they describe, and
// indexes that point nowhere, are treated as absent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/model.h"
#include "music/music.h"

namespace qev::music_detail {

inline uint32_t step_count_of(const Pattern& p) {
  const size_t n = p.steps.size();
  return p.step_count < n ? p.step_count : static_cast<uint32_t>(n);
}

inline uint32_t instrument_count_of(const Song& s) {
  const size_t n = s.instruments.size();
  return s.instrument_count < n ? s.instrument_count : static_cast<uint32_t>(n);
}

inline uint32_t sequence_length_of(const Song& s, int ch) {
  const size_t n = s.sequences[ch].size();
  return s.sequence_length[ch] < n ? s.sequence_length[ch] : static_cast<uint32_t>(n);
}

// The pattern a sequence entry names, or none when the index is out of range.
inline const Pattern* pattern_at(const Song& s, uint16_t index) {
  const size_t n = s.patterns.size() < s.pattern_count ? s.patterns.size() : s.pattern_count;
  return index < n ? &s.patterns[index] : nullptr;
}

// A wave entry of the engine's table, or none for indexes beyond it.
inline const WaveEntry* engine_wave(const SynthEngine& e, uint32_t index) {
  return (e.waves != nullptr && index < MAX_WAVES) ? &e.waves[index] : nullptr;
}

// Song channels the tick reads: at most the 32 the model holds.
inline int song_channels(const Song& s) { return s.channel_count < MAX_CHANNELS ? s.channel_count : MAX_CHANNELS; }

// Engine channels the music routine updates.
inline int engine_channels(const SynthEngine& e) {
  int n = e.channel_count;
  if (n > MAX_CHANNELS) n = MAX_CHANNELS;
  if (n > static_cast<int>(e.channels.size())) n = static_cast<int>(e.channels.size());
  return n < 0 ? 0 : n;
}

// Engine channels of the song: all but a host's voices.
inline int song_engine_channels(const MusicState& s) {
  const int n = engine_channels(*s.engine) - s.voices;
  return n < 0 ? 0 : n;
}

inline uint32_t frequency_divisor(const Instrument& inst) { return (inst.flags & INST_FREQ_DIV4) != 0 ? 4 : 1; }

// A channel level is a byte. Volumes above 128 amplify, and together (an
// instrument at 176 with the master volume at 200) they can ask for more
// than a byte holds: the level then stays at its loudest rather than
// wrapping round to near silence.
inline uint8_t level_byte(int32_t level) { return static_cast<uint8_t>(level > 255 ? 255 : (level < 0 ? 0 : level)); }

}  // namespace qev::music_detail
