// Exact song timing: where a render reaches the song's end, found by running
// the music routine's ticks without rendering audio.
#pragma once

#include <cstdint>

#include "format/model.h"
#include "synth/engine.h"

namespace qev {

// Frames at a given sample rate, counted as a render from row 0 on a fresh
// player counts them. The song is over at the tick in which its sequencer,
// having played the last row through, goes back to the loop point (or stops,
// for a song without loop); the frames before that tick are the render.
struct SongFrames {
  // Frames before the song is first over.
  uint64_t pass_frames = 0;
  // Frame at which the loop point's row first starts to play; pass_frames
  // for a song without loop.
  uint64_t loop_start_frame = 0;
  // Frames before the song is over for the (repeats + 1)-th time; for a song
  // without loop, pass_frames whatever the repeats.
  uint64_t frames = 0;
  // Frame at which the asked-for row first starts to play, or UINT64_MAX
  // when the song is over before it gets there (or no row was asked for).
  uint64_t row_start_frame = UINT64_MAX;
};

// Copies what the sequencer reads of a song (patterns, sequences,
// instruments, pace) into another, for walks that play a copy: playback
// writes the speeds and tick rate into the song it plays.
void song_copy_playback_fields(const Song& from, Song& to);

// Works the timing out for `repeats` trips round the loop (0 or more).
// Returns false when the song never comes to its end (its positions run
// round past 65,535 without ever reaching the last row) or when repeats is
// negative on a song that loops. The song is not changed.
// The wave entries are the song's own, or `waves` (128 entries) when given,
// for a song whose samples are kept apart from its record. A row of 0 or
// more also finds where that row first starts, within the first pass.
bool song_timing(const Song& song, uint32_t sample_rate, int32_t repeats, SongFrames& timing,
                 const WaveEntry* waves = nullptr, int32_t row = -1);

// Where `row` first starts (row_start_frame) and where the loop point's row
// first starts if that comes before it (loop_start_frame; otherwise the
// row's own frame), walking the song only as far as that row: what a play
// or a seek from a later row needs. The other figures are left at 0.
// Returns false when the song is over, or found never to end, before the
// row first starts.
bool song_row_start(const Song& song, uint32_t sample_rate, int32_t row, SongFrames& timing,
                    const WaveEntry* waves = nullptr);

// The envelope moved on by `frames` output frames, exactly as as many calls
// of synth_env_step would move it, one stage at a time; returns the channel
// flags, which lose CHN_ACTIVE where the envelope ends. A buzz sweep's level
// is left where it is: only its key-off ends it, and its level never decides
// whether the channel sounds.
uint32_t song_timing_env_advance(const SynthEngine& engine, uint32_t flags, SynthEnvelope& env, uint64_t frames);

}  // namespace qev
