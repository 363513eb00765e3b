// qev play: real-time playback of a song file through the sound device, with
// a status line on a terminal and space to pause.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/qev/cli.h"
#include "app/qev/load.h"
#include "app/qev/status_line.h"
#include "app/qev/system.h"
#include "app/qev/timing.h"
#include "app/qev/value.h"
#include "output/output.h"
#include "player/player.h"

namespace qev {

const char* const USAGE_PLAY =
    "Usage: qev play SONG\n"
    "\n"
    "Plays SONG through the sound device from its first row until its last\n"
    "row or until it wraps to its loop point. Space pauses and resumes; any\n"
    "other key stops. When standard input is no terminal, any byte read\n"
    "stops, and its end lets the song play on.\n"
    "\n"
    "On a terminal a status line on standard error shows the row and the\n"
    "song's length in rows, the estimated time reached and in all, and one\n"
    "level meter per channel between [ and ]: from quiet to loud\n"
    "' ' (silent) . : - = + * # % @ (full).\n"
    "\n"
    "  -h, --help         show this text\n";

namespace {

constexpr uint32_t kDeviceRate = 44100;
// Between two position queries the keyboard is waited on for at most this.
constexpr int kKeyWaitMs = 10;
constexpr auto kStatusEvery = std::chrono::milliseconds(100);

// One character per channel for its level, 0 to 128.
char level_glyph(int32_t level) {
  static const char kGlyphs[] = " .:-=+*#%@";
  if (level <= 0) return kGlyphs[0];
  int32_t i = 1 + (level - 1) * 9 / 128;
  if (i > 9) i = 9;
  return kGlyphs[i];
}

void show_status(StatusLine& status, Player* player, const SongTiming& timing, int32_t position, uint16_t length,
                 int32_t total_ms, int channels, bool paused) {
  int32_t levels[MAX_CHANNELS] = {};
  player_get_channel_levels(player, levels, MAX_CHANNELS);
  std::string line = "row " + std::to_string(position) + "/" + std::to_string(length) + "  " +
                     format_duration(timing_ms(timing, position), false) + " / " +
                     format_duration(total_ms, false) + "  [";
  for (int c = 0; c < channels; ++c) line += level_glyph(levels[c]);
  line += "]";
  if (paused) line += "  paused";
  status.show(line);
}

}  // namespace

int cmd_play(int argc, char** argv, int first) {
  const ParsedArgs args = parse_args(argc, argv, first, {});
  if (args.help) {
    std::fputs(USAGE_PLAY, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_PLAY);
  if (int code = usage_words(args, 1, 1, "play needs a SONG", USAGE_PLAY)) return code;
  const std::string& song_path = args.words[0];

  // The song is read before the device opens, so that a bad file is
  // reported as such; the load does not need the player.
  std::string error;
  LoadReport report;
  Song* song = load_song(song_path, error, &report);
  if (song == nullptr) {
    report_file_error(song_path, error);
    return EXIT_FAILED;
  }
  report_load_warnings(song_path, report);
  Player* player = player_create_with_output(kDeviceRate);
  if (player == nullptr || !player_output_running(player)) {
    const char* why = player != nullptr ? output_error(player->engine) : "";
    report_error(why[0] != '\0' ? why : "cannot open the audio device");
    player_free(player);
    player_free_song(song);
    return EXIT_FAILED;
  }
  const uint16_t song_length = player_song_length(song);
  SongTiming timing;
  timing_capture(timing, *song);
  const int32_t total_ms = timing_ms(timing, song_length);
  const int channels = song->channel_count < MAX_CHANNELS ? song->channel_count : MAX_CHANNELS;

  // The writer thread is already rendering: start the song as one change
  // under the engine lock, so that no tick falls between its steps.
  synth_lock(player->engine);
  player_play(player, song, 0);
  synth_unlock(player->engine);
  std::string title;
  text_append_escaped(title, std::string_view(song->title.data()));
  std::string shown_path;
  text_append_escaped(shown_path, song_path);
  std::printf("Playing %s%s%s%s.\n", shown_path.c_str(), title.empty() ? "" : " (", title.c_str(),
              title.empty() ? "" : ")");
  // Keys mean something only to someone at a terminal.
  if (sys::is_terminal(sys::StdStream::In)) std::printf("Space pauses and resumes; any other key stops.\n");
  std::fflush(stdout);

  const bool status = sys::is_terminal(sys::StdStream::Err);
  StatusLine line;
  sys::keyboard_begin();
  const int32_t limit = static_cast<int32_t>(song_length) - 1;
  int32_t previous = 0;
  bool paused = false;
  auto last_status = std::chrono::steady_clock::now() - kStatusEvery;
  for (;;) {
    const int32_t position = player_get_position(player);
    // The same end as the front end's: the last row, or a wrap to the loop
    // point between two queries.
    if (position >= limit || position < previous) break;
    previous = position;
    const auto now = std::chrono::steady_clock::now();
    if (status && now - last_status >= kStatusEvery) {
      show_status(line, player, timing, position, song_length, total_ms, channels, paused);
      last_status = now;
    }
    const int key = sys::keyboard_wait(kKeyWaitMs);
    if (key == ' ') {
      paused = !paused;
      player_pause(player, paused ? 1 : 0);
      last_status = now - kStatusEvery;
    } else if (key >= 0) {
      break;
    }
  }
  sys::keyboard_end();
  line.end();
  player_free(player);
  player_free_song(song);
  return EXIT_OK;
}

}  // namespace qev
