// qevplay: plays the built-in song through the sound device, or renders it
// into a WAV file named by the first argument.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/device_mode.h"
#include "app/device_player.h"
#include "app/embedded_song.h"
#include "app/render.h"
#include "app/version.h"
#include "app/wav_writer.h"
#include "player/player.h"

using namespace qev;

namespace {

constexpr uint32_t kSampleRate = 44100;

void usage() {
  std::printf(
      "Usage: qevplay [OUT.wav]\n"
      "\n"
      "Without an argument, plays the built-in song through the sound device\n"
      "until its last row or a key press. With OUT.wav, renders the song into\n"
      "that 16-bit stereo 44,100 Hz WAV file. A file name that begins with '-'\n"
      "follows '--': qevplay -- -take2.wav\n"
      "\n"
      "  -h, --help     show this text\n"
      "  --version      show the version\n"
      "\n"
      "Exit status: 0 on success, 1 when the file or the sound device fails,\n"
      "2 on wrong usage.\n");
}

int usage_error(const std::string& problem) {
  std::fprintf(stderr, "qevplay: %s\nTry 'qevplay --help'.\n", problem.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // One optional word, the output path; "--" ends the options so that a
  // path beginning with '-' can be given.
  std::string output_path;
  bool file_mode = false;
  bool only_words = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!only_words && !arg.empty() && arg[0] == '-') {
      if (arg == "--") {
        only_words = true;
      } else if (arg == "-h" || arg == "--help") {
        usage();
        return 0;
      } else if (arg == "--version") {
        std::printf("qevplay %s\n", QEV_VERSION);
        return 0;
      } else {
        return usage_error("unknown option '" + arg + "'");
      }
      continue;
    }
    if (file_mode) return usage_error("unexpected argument '" + arg + "'");
    file_mode = true;
    output_path = arg;
  }

  Player* player = file_mode ? player_create(kSampleRate) : player_create_with_output(kSampleRate);
  if (player == nullptr) {
    std::fprintf(stderr, "qevplay: cannot create the player\n");
    return 1;
  }
  // One song per run: the echoes need no history beyond its own taps.
  player_fit_echoes(player);
  Song* song = player_load_song_memory(player, embedded_song, embedded_song_size);
  if (song == nullptr) {
    std::fprintf(stderr, "qevplay: cannot load the built-in song\n");
    player_free(player);
    return 1;
  }
  // With a device the writer thread is already rendering: the song is set up
  // as one change under the engine lock, so no tick or buffer falls between
  // the steps of starting it.
  synth_lock(player->engine);
  player_play(player, song, 0);
  synth_unlock(player->engine);

  if (!file_mode) {
    // Prints the playing message once the device is known to run.
    int code = run_device_mode(player, player_song_length(song));
    player_free(player);
    player_free_song(song);
    return code;
  }

  std::printf("Writing %s...\n", output_path.c_str());
  std::fflush(stdout);
  const uint16_t song_length = player_song_length(song);
  WavWriter wav;
  bool ok = wav_open(wav, output_path, kSampleRate) && render_song(player, song_length, wav) && wav_finish(wav);
  if (!ok) {
    wav_abort(wav);
    std::fprintf(stderr, "qevplay: %s\n", wav.error.c_str());
  }
  // The player lets go of the song before the song is freed.
  player_free(player);
  player_free_song(song);
  return ok ? 0 : 1;
}
