// A seeded generator of random, well-formed songs that reach into the whole
// instrument, command and effect range: the golden render corpus and the fuzz
// seeds are made of them.
#pragma once

#include <cstdint>

#include "format/model.h"

namespace qev {

// What a song leans on. Mixed is the plain random song of the corpus; every
// other kind is a dense song: all max_channels channels play notes on most
// steps, and the instruments lean on one part of the synthesizer.
enum class SongKind : int32_t {
  Mixed,
  SyncRing,      // hard sync and ring modulation chained across the channels
  GatedSquare,   // the gated square on every instrument
  FmWave,        // FM with a wave as the modulator, on wave carriers
  LfoHeavy,      // fast vibrato and pulse-width sweeps
  ProgramHeavy,  // instrument programs stepping every tick
  Busy,          // the mixed instruments, every channel sounding
  // One channel heard at a time (the song's multiplexing), each a wavetable
  // player with FM on a wave, hard-synced and ring-modulated by the others,
  // its program switching waveforms on every step.
  MultiplexWave,
};
inline constexpr int32_t SONG_KIND_COUNT = 8;
const char* songgen_kind_name(SongKind kind);

struct SongGenOptions {
  int32_t max_channels = 8;
  int32_t max_rows = 256;  // song length bound
  SongKind kind = SongKind::Mixed;
};

// The same seed gives the same song on every build.
void songgen_make(Song& song, uint64_t seed, const SongGenOptions& options = {});

}  // namespace qev
