// qev play: real-time playback of song files through the sound device, one
// after another; a full-screen tracker view on a terminal, otherwise one
// status line (or nothing).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app/qev/cli.h"
#include "app/qev/load.h"
#include "app/qev/pattern_text.h"
#include "app/qev/status_line.h"
#include "app/qev/system.h"
#include "app/qev/timing.h"
#include "app/qev/value.h"
#include "output/output.h"
#include "player/player.h"

namespace qev {

const char* const USAGE_PLAY =
    "Usage: qev play SONG... [--shuffle] [--repeat N] [--start-row R] [--quiet]\n"
    "\n"
    "Plays the songs through the sound device one after another, each from\n"
    "its first row (or R) until its last row or until it wraps to its loop\n"
    "point; with --repeat N only on the (N+1)th time round.\n"
    "\n"
    "When standard input and output are a terminal, a full-screen view shows\n"
    "the title, the song's place in the list, the time and the estimated\n"
    "total, the rows of the patterns playing (note, instrument, volume,\n"
    "command), a level meter per channel and the instruments, with the keys:\n"
    "  space         pause and resume\n"
    "  left, right   back or forward 16 rows\n"
    "  up, down, +, - volume\n"
    "  n, p          next or previous song\n"
    "  r             repeat the song for ever, or not\n"
    "  q, Esc        quit\n"
    "Otherwise space pauses and resumes and any other key stops; when standard\n"
    "input is no terminal, any byte read stops and its end lets the songs\n"
    "play on. A status line on standard error (when it is a terminal) shows\n"
    "the row and the song's length in rows, the estimated time reached and in\n"
    "all, and one level meter per channel between [ and ]: from quiet to\n"
    "loud ' ' (silent) . : - = + * # % @ (full).\n"
    "\n"
    "  --shuffle          play the songs in a random order\n"
    "  --repeat N         go round each song's loop N more times (default 0)\n"
    "  --start-row R      start each song at position R (default 0)\n"
    "  --quiet            no view, status line or messages\n"
    "  -h, --help         show this text\n"
    "\n"
    "A song that cannot be loaded is reported and skipped; the exit status is\n"
    "then 1.\n";

namespace {

constexpr uint32_t kDeviceRate = 44100;
// Between two position queries the keyboard is waited on for at most this.
constexpr int kKeyWaitMs = 10;
constexpr auto kStatusEvery = std::chrono::milliseconds(100);
constexpr int kSeekRows = 16;
constexpr int kVolumeStep = 8;

enum class Key { None, Pause, Back, Forward, Louder, Softer, Next, Previous, Repeat, Quit, Other, InputEnded };

// One key, with the escape sequences of the arrow keys read whole.
Key read_key() {
  const int k = sys::keyboard_wait(kKeyWaitMs);
  if (k == sys::KEY_NONE) return Key::None;
  if (k == sys::KEY_EOF) return Key::InputEnded;
  switch (k) {
    case ' ': return Key::Pause;
    case '+': case '=': return Key::Louder;
    case '-': case '_': return Key::Softer;
    case 'n': case 'N': return Key::Next;
    case 'p': case 'P': return Key::Previous;
    case 'r': case 'R': return Key::Repeat;
    case 'q': case 'Q': return Key::Quit;
    case 27: {
      const int b = sys::keyboard_wait(30);
      if (b != '[' && b != 'O') return Key::Quit;  // Esc alone
      switch (sys::keyboard_wait(30)) {
        case 'A': return Key::Louder;
        case 'B': return Key::Softer;
        case 'C': return Key::Forward;
        case 'D': return Key::Back;
        default: return Key::None;
      }
    }
    default: return Key::Other;
  }
}

// One character per channel for its level, 0 to 128.
char level_glyph(int32_t level) {
  static const char kGlyphs[] = " .:-=+*#%@";
  if (level <= 0) return kGlyphs[0];
  int32_t i = 1 + (level - 1) * 9 / 128;
  if (i > 9) i = 9;
  return kGlyphs[i];
}

// The step that channel c plays at song position pos, if any.
const PatternStep* step_at(const Song& song, int c, int32_t pos) {
  const auto& seq = song.sequences[c];
  const SequenceEntry* entry = nullptr;
  for (const SequenceEntry& e : seq) {
    if (e.position <= pos && (entry == nullptr || e.position >= entry->position)) entry = &e;
  }
  if (entry == nullptr || entry->pattern >= song.patterns.size()) return nullptr;
  const Pattern& pat = song.patterns[entry->pattern];
  const auto row = static_cast<size_t>(pos - entry->position);
  return row < pat.steps.size() ? &pat.steps[row] : nullptr;
}

struct PlayState {
  size_t index = 0;  // in the play order
  size_t count = 0;
  bool paused = false;
  bool repeat_forever = false;
  int volume = 128;
};

// The full-screen view, drawn whole each time on the other screen.
void draw_view(const Song& song, const std::string& name, const PlayState& st, Player* player, int32_t position,
               int32_t elapsed_ms, int32_t total_ms) {
  int cols = 80, rows = 24;
  sys::output_terminal_size(cols, rows);
  cols = std::max(cols, 20);
  rows = std::max(rows, 6);
  const int channels = std::min<int>(song.channel_count, MAX_CHANNELS);
  std::string screen = "\x1b[H";
  auto line = [&](std::string text, bool highlight = false) {
    if (static_cast<int>(text.size()) > cols) text.resize(static_cast<size_t>(cols));
    if (highlight) screen += "\x1b[7m";
    screen += text;
    if (highlight) screen += "\x1b[0m";
    screen += "\x1b[K\r\n";
  };
  std::string title;
  text_append_escaped(title, std::string_view(song.title.data()));
  line("qev  " + (title.empty() ? name : title + "  (" + name + ")"));
  line("song " + std::to_string(st.index + 1) + "/" + std::to_string(st.count) + "  " +
       format_duration(elapsed_ms, false) + " / " + format_duration(total_ms, false) + "  row " +
       std::to_string(position) + "/" + std::to_string(song.song_length) + "  volume " + std::to_string(st.volume) +
       (st.repeat_forever ? "  repeat" : "") + (st.paused ? "  paused" : ""));
  // Channel columns, as many as fit; the instruments at the right when room.
  const int column = static_cast<int>(STEP_TEXT_WIDTH) + 1;
  const int instrument_width = 24;
  int shown = std::max(1, std::min(channels, (cols - 6) / column));
  const bool instruments = cols - 6 - shown * column >= instrument_width;
  int32_t levels[MAX_CHANNELS] = {};
  player_get_channel_levels(player, levels, MAX_CHANNELS);
  std::string meters = "      ";
  for (int c = 0; c < shown; ++c) {
    const int width = std::min<int>(column - 1, (levels[c] * (column - 1) + 127) / 128);
    meters += std::string(static_cast<size_t>(width), '#') + std::string(static_cast<size_t>(column - width), ' ');
  }
  line(meters);
  std::string header = " row  ";
  for (int c = 0; c < shown; ++c) {
    std::string h = "channel " + std::to_string(c + 1);
    h.resize(static_cast<size_t>(column), ' ');
    header += h;
  }
  line(header);
  const int body = rows - 5;
  const int middle = body / 2;
  for (int i = 0; i < body; ++i) {
    const int32_t pos = position - middle + i;
    std::string text;
    if (pos >= 0 && pos < song.song_length) {
      char number[16];
      std::snprintf(number, sizeof number, "%4d  ", static_cast<int>(pos));
      text = number;
      for (int c = 0; c < shown; ++c) {
        const PatternStep* step = step_at(song, c, pos);
        text += (step != nullptr ? step_text(*step) : std::string(STEP_TEXT_WIDTH, ' ')) + " ";
      }
    }
    if (instruments) {
      text.resize(static_cast<size_t>(6 + shown * column), ' ');
      if (i < static_cast<int>(song.instruments.size())) {
        char number[16];
        std::snprintf(number, sizeof number, "%02X ", i);
        std::string n;
        text_append_escaped(n, std::string_view(song.instruments[static_cast<size_t>(i)].name.data()));
        text += std::string("| ") + number + n;
      }
    }
    line(text, pos == position);
  }
  std::string help = "space pause  left/right 16 rows  up/down volume  n/p song  r repeat  q quit";
  if (static_cast<int>(help.size()) > cols) help.resize(static_cast<size_t>(cols));
  screen += "\x1b[7m" + help + "\x1b[K\x1b[0m";
  std::fputs(screen.c_str(), stdout);
  std::fflush(stdout);
}

void show_status(StatusLine& status, Player* player, int32_t position, uint16_t length, int32_t elapsed_ms,
                 int32_t total_ms, int channels, bool paused) {
  int32_t levels[MAX_CHANNELS] = {};
  player_get_channel_levels(player, levels, MAX_CHANNELS);
  std::string line = "row " + std::to_string(position) + "/" + std::to_string(length) + "  " +
                     format_duration(elapsed_ms, false) + " / " + format_duration(total_ms, false) + "  [";
  for (int c = 0; c < channels; ++c) line += level_glyph(levels[c]);
  line += "]";
  if (paused) line += "  paused";
  status.show(line);
}

}  // namespace

int cmd_play(int argc, char** argv, int first) {
  const ParsedArgs args = parse_args(argc, argv, first,
                                     {{"--shuffle", false}, {"--repeat", true}, {"--start-row", true}, {"--quiet", false}});
  if (args.help) {
    std::fputs(USAGE_PLAY, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_PLAY);
  if (int code = usage_words(args, 1, SIZE_MAX, "play needs a SONG", USAGE_PLAY)) return code;
  uint32_t repeat = 0, start_row = 0;
  if (const std::string* v = args.option("--repeat")) {
    auto n = parse_number(*v, 0, 100000);
    if (!n) return usage_error("--repeat must be 0 to 100000", USAGE_PLAY);
    repeat = static_cast<uint32_t>(*n);
  }
  if (const std::string* v = args.option("--start-row")) {
    auto n = parse_number(*v, 0, 65535);
    if (!n) return usage_error("--start-row must be 0 to 65535", USAGE_PLAY);
    start_row = static_cast<uint32_t>(*n);
  }
  const bool quiet = args.option("--quiet") != nullptr;
  std::vector<std::string> order = args.words;
  if (args.option("--shuffle") != nullptr) {
    std::random_device seed;
    std::mt19937 generator(seed());
    std::shuffle(order.begin(), order.end(), generator);
  }

  // The songs are read before the device opens, so that a bad file is
  // reported as such, and skipped.
  int code = EXIT_OK;
  std::vector<std::string> paths;
  std::vector<Song*> songs;
  for (const std::string& path : order) {
    std::string error;
    LoadReport report;
    Song* song = load_song(path, error, &report);
    if (song == nullptr) {
      report_file_error(path, error);
      code = EXIT_FAILED;
      continue;
    }
    report_load_warnings(path, report);
    paths.push_back(path);
    songs.push_back(song);
  }
  auto free_songs = [&songs] {
    for (Song* s : songs) player_free_song(s);
  };
  if (songs.empty()) return code;
  Player* player = player_create_with_output(kDeviceRate);
  if (player == nullptr || !player_output_running(player)) {
    const char* why = player != nullptr ? output_error(player->engine) : "";
    report_error(why[0] != '\0' ? why : "cannot open the audio device");
    player_free(player);
    free_songs();
    return EXIT_FAILED;
  }

  const bool view = !quiet && sys::is_terminal(sys::StdStream::In) && sys::is_terminal(sys::StdStream::Out);
  const bool status = !quiet && !view && sys::is_terminal(sys::StdStream::Err);
  PlayState st;
  st.count = songs.size();
  bool quit = false;
  sys::keyboard_begin();
  if (view) sys::screen_begin();
  StatusLine line;
  for (st.index = 0; st.index < songs.size() && !quit;) {
    const std::string& path = paths[st.index];
    Song* song = songs[st.index];
    const uint16_t song_length = player_song_length(song);
    const int32_t limit = static_cast<int32_t>(song_length) - 1;
    SongTiming timing;
    timing_capture(timing, *song);
    const int32_t total_ms = timing_ms(timing, song_length);
    const int channels = std::min<int>(song->channel_count, MAX_CHANNELS);
    const bool loops = (song->flags & SONG_NO_LOOP) == 0 && static_cast<int32_t>(song->loop_point) < limit;
    const int32_t first_row = start_row < song_length ? static_cast<int32_t>(start_row) : 0;

    // The writer thread is already rendering: start the song as one change
    // under the engine lock, so that no tick falls between its steps.
    synth_lock(player->engine);
    player_play(player, song, static_cast<uint16_t>(first_row));
    synth_unlock(player->engine);
    if (!quiet && !view) {
      std::string title, shown_path;
      text_append_escaped(title, std::string_view(song->title.data()));
      text_append_escaped(shown_path, path);
      std::printf("Playing %s%s%s%s.\n", shown_path.c_str(), title.empty() ? "" : " (", title.c_str(),
                  title.empty() ? "" : ")");
      // Keys mean something only to someone at a terminal.
      if (st.index == 0 && sys::is_terminal(sys::StdStream::In)) {
        std::printf("Space pauses and resumes; any other key stops.\n");
      }
      std::fflush(stdout);
    }

    int32_t previous = first_row;
    uint32_t wraps = 0;
    int step = 1;  // where to go after this song
    auto last_draw = std::chrono::steady_clock::now() - kStatusEvery;
    bool redraw = true;
    for (;;) {
      const int32_t position = player_get_position(player);
      const uint32_t wanted = st.repeat_forever || !loops ? (loops ? UINT32_MAX : 0) : repeat;
      if (position < previous) {
        if (wraps >= wanted) break;
        ++wraps;
      } else if (position >= limit && wraps >= wanted) {
        break;
      }
      previous = position;
      const auto now = std::chrono::steady_clock::now();
      if (redraw || now - last_draw >= kStatusEvery) {
        const int32_t elapsed = timing_ms(timing, position);
        if (view) draw_view(*song, path, st, player, position, elapsed, total_ms);
        if (status) show_status(line, player, position, song_length, elapsed, total_ms, channels, st.paused);
        last_draw = now;
        redraw = false;
      }
      const Key key = read_key();
      if (key == Key::None || key == Key::InputEnded) continue;
      redraw = true;
      if (key == Key::Pause) {
        st.paused = !st.paused;
        player_pause(player, st.paused ? 1 : 0);
        continue;
      }
      if (!view) {
        // Without the view, any other key stops.
        quit = true;
        break;
      }
      if (key == Key::Quit) {
        quit = true;
        break;
      }
      if (key == Key::Next) break;
      if (key == Key::Previous) {
        step = st.index > 0 ? -1 : 0;
        break;
      }
      if (key == Key::Repeat) st.repeat_forever = !st.repeat_forever;
      if (key == Key::Louder || key == Key::Softer) {
        st.volume = std::clamp(st.volume + (key == Key::Louder ? kVolumeStep : -kVolumeStep), 0, 128);
        player_set_volume(player, st.volume);
      }
      if (key == Key::Back || key == Key::Forward) {
        const int32_t to = std::clamp(position + (key == Key::Forward ? kSeekRows : -kSeekRows), 0,
                                      std::max<int32_t>(0, limit));
        synth_lock(player->engine);
        player_play(player, song, static_cast<uint16_t>(to));
        player_set_volume(player, st.volume);
        synth_unlock(player->engine);
        if (st.paused) player_pause(player, 1);
        previous = to;
      }
    }
    line.end();
    synth_lock(player->engine);
    player_stop(player);
    synth_unlock(player->engine);
    if (step < 0) {
      --st.index;
    } else {
      st.index += static_cast<size_t>(step);
    }
  }
  sys::screen_end();
  sys::keyboard_end();
  player_free(player);
  free_songs();
  return code;
}

}  // namespace qev
