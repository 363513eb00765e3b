/*
 * meters SONG [SECONDS]: a visualiser in a terminal. Renders the song in
 * steps of a twentieth of a second (as an audio callback would) and after
 * each draws a bar per channel from its state: the level, the note and its
 * instrument, and a '*' on the channels whose note started in that step,
 * found in the player's events. Without a terminal it prints one line per
 * row instead, for a log.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qev/qev.h>

#define RATE 44100u
#define STEP (RATE / 20u)

static const char* const kNotes[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

int main(int argc, char** argv) {
  qev_song* song;
  qev_player* player;
  static int16_t buf[2 * STEP];
  qev_event events[256];
  uint32_t got, count, i;
  int32_t channels = 0, ch;
  double seconds = argc > 2 ? atof(argv[2]) : 1e9;
  unsigned steps = 0;
  qev_status st;

  if (argc < 2) {
    fprintf(stderr, "usage: meters SONG [SECONDS]\n");
    return 2;
  }
  if (qev_song_load_file(argv[1], QEV_LOAD_LENIENT, &song) != QEV_OK) {
    fprintf(stderr, "meters: %s: %s\n", argv[1], qev_last_error_message());
    return 1;
  }
  qev_player_create(RATE, &player);
  qev_player_play(player, song, 0);
  qev_player_channel_count(player, &channels);
  do {
    uint32_t started = 0;
    int32_t row = -1;
    st = qev_render_s16(player, buf, STEP, &got);
    /* What happened in the frames just rendered. */
    do {
      qev_player_events(player, events, 256, &count);
      for (i = 0; i < count; ++i) {
        if (events[i].type == QEV_EVENT_NOTE) started |= 1u << events[i].channel;
        if (events[i].type == QEV_EVENT_ROW) row = events[i].row;
      }
    } while (count == 256);
    printf("\033[H\033[2Jrow %4d\n", row);
    for (ch = 0; ch < channels; ++ch) {
      qev_channel_state s;
      char bar[33];
      int n;
      s.size = sizeof s;
      qev_player_channel_state(player, ch, &s);
      n = s.level * 32 / 255;
      memset(bar, '#', (size_t)n);
      memset(bar + n, ' ', (size_t)(32 - n));
      bar[32] = 0;
      if (s.note >= 0) {
        printf("%2d %c |%s| %s%d ins %3d\n", ch, (started >> ch) & 1 ? '*' : ' ', bar, kNotes[s.note % 12],
               s.note / 12, s.instrument);
      } else {
        printf("%2d   |%s|\n", ch, bar);
      }
    }
    fflush(stdout);
    ++steps;
  } while (st == QEV_OK && steps / 20.0 < seconds);
  qev_player_free(player);
  qev_song_free(song);
  return 0;
}
