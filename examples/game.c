/*
 * game SONG OUT.raw: the pattern of a game's sound. The song plays as music
 * while two effects, a "jump" (an instrument of the song, bent upwards as it
 * plays) and a "hit" (another instrument, panned by where it happens), go
 * off on voices of their own now and then, as game events would fire them;
 * the music fades out at the end. Writes ten seconds of 16-bit stereo at
 * 44,100 Hz to OUT.raw.
 */
#include <stdio.h>

#include <qev/qev.h>

#define RATE 44100u
#define FRAME_STEP (RATE / 60u) /* one game frame at 60 Hz */

int main(int argc, char** argv) {
  qev_song* song;
  qev_player* player;
  static int16_t buf[2 * FRAME_STEP];
  int32_t instruments = 0, jump_voice = -1;
  uint32_t got, frame;
  FILE* out;

  if (argc < 3) {
    fprintf(stderr, "usage: game SONG OUT.raw\n");
    return 2;
  }
  if (qev_song_load_file(argv[1], QEV_LOAD_LENIENT, &song) != QEV_OK) {
    fprintf(stderr, "game: %s: %s\n", argv[1], qev_last_error_message());
    return 1;
  }
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    perror(argv[2]);
    return 1;
  }
  qev_song_instrument_count(song, &instruments);
  qev_player_create(RATE, &player);
  qev_player_set_repeat(player, QEV_REPEAT_FOREVER);
  qev_player_set_voices(player, 2, NULL);
  qev_player_play(player, song, 0);
  for (frame = 0; frame < 600; ++frame) {
    /* Game events: a jump every two seconds, a hit every 0.7 s. */
    if (instruments > 0 && frame % 120 == 30) qev_player_sfx(player, song, 0, 60, 120, 64, &jump_voice);
    if (jump_voice >= 0 && frame % 120 < 60) qev_player_voice_pitch(player, jump_voice, (int32_t)(frame % 120) * 40);
    if (instruments > 1 && frame % 42 == 0) {
      qev_player_sfx(player, song, instruments - 1, 36, 128, (int32_t)(frame * 7 % 129), NULL);
    }
    if (frame == 480) qev_player_fade(player, 2000, 0);
    qev_render_s16(player, buf, FRAME_STEP, &got);
    fwrite(buf, 4, got, out);
  }
  qev_player_free(player);
  qev_song_free(song);
  return fclose(out) == 0 ? 0 : 1;
}
