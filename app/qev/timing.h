// Play-time estimates for display. Playing a song rewrites its speeds and
// rate as the speed commands run, so the estimate works on a private copy of
// the song's pacing (sequences, patterns, speeds, rate) taken before play.
#pragma once

#include <cstdint>
#include <string>

#include "format/model.h"

namespace qev {

struct SongTiming {
  Song pacing;  // only what the estimate reads
};

void timing_capture(SongTiming& timing, const Song& song);
// Milliseconds that song positions 0 up to, not including, rows take.
int32_t timing_ms(const SongTiming& timing, int32_t rows);
int32_t song_estimate_ms(const Song& song, int32_t rows);

// "m:ss" (or "h:mm:ss"), with ".mmm" when with_millis.
std::string format_duration(int64_t ms, bool with_millis);

}  // namespace qev
