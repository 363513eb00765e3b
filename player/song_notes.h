// The notes a song plays, each at the exact frame a render from row 0 starts
// it: the music routine's ticks walked without rendering audio, as the song
// clock counts them, with the rows' notes read as the sequencer plays them.
#pragma once

#include <cstdint>
#include <vector>

#include "format/model.h"

namespace qev {

struct SongNote {
  uint32_t start_tick = 0;  // index of the tick that starts it, from 0
  uint32_t end_tick = 0;    // tick that releases or replaces it, or the end
  uint8_t channel = 0;      // song channel
  uint8_t note = 0;         // pattern note after the sequence's transposition, 0..0xEF
  uint8_t instrument = 0;   // index into the song's instruments
  uint8_t volume = 0;       // the note volume it starts with, 0..255 (128 = unity)
};

struct SongNoteWalk {
  // Frame at which each tick runs; one more entry, the frame at which the
  // song is over, closes the list.
  std::vector<uint64_t> tick_frames;
  // Tick index at which each row position first starts, UINT32_MAX for a row
  // the pass never plays; song_length entries.
  std::vector<uint32_t> row_ticks;
  std::vector<SongNote> notes;  // in the order they start, channel 0 first within a tick
};

// Walks the first pass of the song (up to where a render from row 0 is over
// by the end-of-song rule) at sample_rate. False when the song never comes to
// its end within a week of music. The song is not changed. `waves` as for
// song_timing: the song's own when none is given.
bool song_notes_walk(const Song& song, uint32_t sample_rate, SongNoteWalk& walk, const WaveEntry* waves = nullptr);

}  // namespace qev
