/*
 * threaded SONG [SECONDS]: the pattern of a host with an audio thread. The
 * audio thread renders the song in real time (here into a buffer that a
 * sound device would take), while the main thread shows the row, the tick
 * and each channel's level ten times a second, until the song is over or
 * SECONDS have passed.
 */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <qev/qev.h>

#define RATE 44100u
#define FRAMES 1024u

/* finished: set by the audio thread at the end of the song; quit: set by
 * the main thread to end the audio thread early. */
static int finished, quit;
static pthread_mutex_t flags_lock = PTHREAD_MUTEX_INITIALIZER;

static int read_flag(const int* flag) {
  int value;
  pthread_mutex_lock(&flags_lock);
  value = *flag;
  pthread_mutex_unlock(&flags_lock);
  return value;
}

static void set_flag(int* flag) {
  pthread_mutex_lock(&flags_lock);
  *flag = 1;
  pthread_mutex_unlock(&flags_lock);
}

static void sleep_ms(long ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

static void* audio_thread(void* arg) {
  qev_player* player = (qev_player*)arg;
  static float buffer[2 * FRAMES];
  uint32_t got;
  /* A device would block here until it wants the next buffer. */
  while (!read_flag(&quit) && qev_render_f32(player, buffer, FRAMES, &got) == QEV_OK) {
    sleep_ms((long)(FRAMES * 1000u / RATE));
  }
  set_flag(&finished);
  return NULL;
}

int main(int argc, char** argv) {
  qev_song* song;
  qev_player* player;
  pthread_t audio;
  int32_t row, tick, channels, levels[QEV_MAX_CHANNELS], c;
  long seconds = argc > 2 ? atol(argv[2]) : 0, shown = 0;

  if (argc < 2 || qev_song_load_file(argv[1], 0, &song) != QEV_OK) {
    fprintf(stderr, "usage: threaded SONG [SECONDS] (a song that loads)\n");
    return 2;
  }
  if (qev_player_create(RATE, &player) != QEV_OK || qev_player_play(player, song, 0) != QEV_OK) return 1;
  qev_song_free(song); /* the player keeps what it plays */
  if (pthread_create(&audio, NULL, audio_thread, player) != 0) return 1;

  while (!read_flag(&finished) && (seconds == 0 || shown < seconds * 10)) {
    /* Position and levels are safe to read while the audio thread renders. */
    qev_player_position(player, &row, &tick);
    qev_player_channel_count(player, &channels);
    qev_player_levels(player, levels, (uint32_t)channels);
    printf("row %4d tick %2d |", (int)row, (int)tick);
    for (c = 0; c < channels; ++c) printf(" %3d", (int)levels[c]);
    printf("\n");
    fflush(stdout);
    sleep_ms(100);
    ++shown;
  }
  set_flag(&quit);
  pthread_join(audio, NULL);
  qev_player_free(player);
  return 0;
}
