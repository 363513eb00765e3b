// A song as a standard MIDI file (type 1): one track of tempo for the song
// clock, then one track per song channel with its notes, instruments as
// programs and names, note volumes as velocities. One MIDI tick is one tick
// of the music routine, and the tempo map makes every tick fall on the
// frame at which a render from row 0 runs it (within half a microsecond).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/midi_file.h"
#include "format/model.h"
#include "player/song_notes.h"

namespace qev {

struct MidiExportOptions {
  uint32_t sample_rate = 44100;  // the render whose frames the times follow
  int32_t rows_per_beat = 4;     // how many rows the file's beat spans
};

struct MidiExportReport {
  uint64_t notes = 0;          // notes written
  uint64_t out_of_range = 0;   // notes above the highest MIDI key, left out
  uint64_t tempo_changes = 0;  // tempo events after the first
  uint64_t frames = 0;         // the song's length in frames
  uint32_t ticks_per_beat = 0;
};

// Builds the file from a walk of the song (song_notes_walk at the options'
// sample rate).
MidiFile midi_from_song(const Song& song, const SongNoteWalk& walk, const MidiExportOptions& options,
                        MidiExportReport& report);

}  // namespace qev
