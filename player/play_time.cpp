#include <cstdint>

#include "music/internal.h"
#include "player/player.h"

namespace qev {

using namespace music_detail;

namespace {

struct PaceWalk {
  uint32_t seq_index[MAX_CHANNELS] = {};
  int64_t row[MAX_CHANNELS] = {};
  const Pattern* pattern[MAX_CHANNELS] = {};
  int32_t speed_even = 0;
  int32_t speed_odd = 0;
  int32_t tick_rate = 1;
};

// Whether no channel can change the pace from position p on: each has
// either used its whole sequence, or stands behind an entry that was jumped
// over (it is never taken) with its pattern run out.
bool pace_settled(const Song& song, const PaceWalk& w, int channels, int64_t p) {
  for (int c = 0; c < channels; ++c) {
    if (w.seq_index[c] >= sequence_length_of(song, c)) continue;
    if (song.sequences[c][w.seq_index[c]].position >= p) return false;
    if (w.pattern[c] != nullptr && w.row[c] < step_count_of(*w.pattern[c])) return false;
  }
  return true;
}

}  // namespace

int32_t song_play_time_ms(const Song* song, int32_t rows) {
  if (song == nullptr || rows <= 0) return 0;
  PaceWalk w;
  w.speed_even = song->speed1;
  w.speed_odd = song->speed2;
  w.tick_rate = song->rate != 0 ? song->rate : 1;
  const int channels = song_channels(*song);

  int64_t p = 0;
  int64_t total = 0;
  while (p < rows) {
    if (pace_settled(*song, w, channels, p)) {
      // Every later row lasts as long as the last one of its parity.
      const int64_t left = rows - p;
      const int64_t odd = (p & 1) != 0 ? (left + 1) / 2 : left / 2;
      total += odd * (w.speed_odd * 1000 / w.tick_rate) + (left - odd) * (w.speed_even * 1000 / w.tick_rate);
      break;
    }
    for (int c = 0; c < channels; ++c) {
      if (w.seq_index[c] < sequence_length_of(*song, c)) {
        const SequenceEntry& e = song->sequences[c][w.seq_index[c]];
        if (e.position == p) {
          w.seq_index[c] += 1;
          w.row[c] = 0;
          w.pattern[c] = pattern_at(*song, e.pattern);
        }
        if (w.pattern[c] != nullptr && w.row[c] < step_count_of(*w.pattern[c])) {
          const uint16_t cmd = w.pattern[c]->steps[static_cast<size_t>(w.row[c])].command;
          switch (cmd & 0xFF00) {
            case CMD_SET_SPEED: {
              w.speed_even = cmd & 0xF;
              const int32_t hi = (cmd >> 4) & 0xF;
              w.speed_odd = hi != 0 ? hi : (cmd & 0xF);
              break;
            }
            case CMD_SET_RATE:
              w.tick_rate = (cmd & 0xFF) != 0 ? (cmd & 0xFF) : 1;
              break;
            case CMD_SKIP_PATTERN:
              // Takes effect at once: later channels of this row compare
              // their entries with the new position.
              p += step_count_of(*w.pattern[c]) - 1 - w.row[c];
              break;
            default:
              break;
          }
        }
      }
      w.row[c] += 1;
    }
    total += ((p & 1) != 0 ? w.speed_odd : w.speed_even) * 1000 / w.tick_rate;
    p += 1;
  }
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

}  // namespace qev
