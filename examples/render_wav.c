/*
 * render_wav SONG OUT.wav: renders a song into a 16-bit stereo WAV file at
 * 44,100 Hz until the player says the song is over -- the same file, byte
 * for byte, as "qev render SONG OUT.wav". Uses nothing but qev.h and the C
 * library.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qev/qev.h>

#define RATE 44100u
#define BLOCK_FRAMES 8192u

static void put32(unsigned char* p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

static void put16(unsigned char* p, uint16_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}

static int fail(const char* what, qev_status status) {
  fprintf(stderr, "render_wav: %s: %s\n", what, qev_status_string(status));
  return 1;
}

int main(int argc, char** argv) {
  static int16_t block[2 * BLOCK_FRAMES];
  static unsigned char bytes[4 * BLOCK_FRAMES];
  unsigned char header[44];
  qev_song* song = NULL;
  qev_player* player = NULL;
  qev_status status;
  int32_t length = 0;
  uint32_t data_bytes = 0, got, i;
  FILE* out;

  if (argc != 3) {
    fprintf(stderr, "usage: render_wav SONG OUT.wav\n");
    return 2;
  }
  status = qev_song_load_file(argv[1], 0, &song);
  if (status != QEV_OK) return fail(argv[1], status);
  status = qev_player_create(RATE, &player);
  if (status != QEV_OK) return fail("player", status);
  /* The player plays the song once (repeat 0, its default) and ends it at
   * its exact end. */
  qev_song_length(song, &length);
  if (length > 0 && (status = qev_player_play(player, song, 0)) != QEV_OK) return fail("play", status);

  out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    return 1;
  }
  memcpy(header, "RIFF\0\0\0\0WAVEfmt ", 16);
  put32(header + 16, 16);
  put16(header + 20, 1); /* integer PCM */
  put16(header + 22, 2);
  put32(header + 24, RATE);
  put32(header + 28, RATE * 4);
  put16(header + 32, 4);
  put16(header + 34, 16);
  memcpy(header + 36, "data\0\0\0\0", 8);
  fwrite(header, 1, sizeof header, out);

  while (length > 0) {
    status = qev_render_s16(player, block, BLOCK_FRAMES, &got);
    if (status < 0) return fail("render", status);
    for (i = 0; i < 2 * got; ++i) put16(bytes + 2 * i, (uint16_t)block[i]);
    if (fwrite(bytes, 4, got, out) != got) {
      perror(argv[2]);
      return 1;
    }
    data_bytes += 4 * got;
    if (status == QEV_END_OF_SONG) break;
  }

  put32(header + 4, 36 + data_bytes);
  put32(header + 40, data_bytes);
  if (fseek(out, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof header, out) != sizeof header || fclose(out) != 0) {
    perror(argv[2]);
    return 1;
  }
  qev_player_free(player);
  qev_song_free(song);
  return 0;
}
