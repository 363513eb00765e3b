/*
 * Copies the song fields that pacing depends on and estimates play time from them through the
 * player's song_play_time_ms. format_duration turns milliseconds into clock text.
 */
#include "app/qev/timing.h"

#include <cstdio>

#include "player/player.h"

namespace qev {

void timing_capture(SongTiming& timing, const Song& song) {
  // Only these fields are set; every other field of pacing keeps the value it already had.
  Song& p = timing.pacing;
  p.patterns = song.patterns;
  p.pattern_count = song.pattern_count;
  p.sequences = song.sequences;
  p.sequence_length = song.sequence_length;
  p.song_length = song.song_length;
  p.speed1 = song.speed1;
  p.speed2 = song.speed2;
  p.rate = song.rate;
  p.channel_count = song.channel_count;
}

int32_t timing_ms(const SongTiming& timing, int32_t rows) { return song_estimate_ms(timing.pacing, rows); }

int32_t song_estimate_ms(const Song& song, int32_t rows) { return song_play_time_ms(&song, rows); }

std::string format_duration(int64_t ms, bool with_millis) {
  if (ms < 0) return "?";
  // For example, 3723456 ms is 3723 s, so h is 1, m is 2 and s is 3, giving "1:02:03" and, with
  // millis, ".456".
  const int64_t total_s = ms / 1000;
  const int64_t h = total_s / 3600, m = (total_s / 60) % 60, s = total_s % 60;
  char buf[64];
  if (h > 0) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h), static_cast<long long>(m),
                  static_cast<long long>(s));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m), static_cast<long long>(s));
  }
  std::string out = buf;
  if (with_millis) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(ms % 1000));
    out += buf;
  }
  return out;
}

}  // namespace qev
