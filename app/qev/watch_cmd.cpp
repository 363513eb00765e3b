// qev watch: plays a song text and reloads it whenever it or a text it
// includes is saved. The new version goes on at the row the old one had
// reached; a text with mistakes leaves the last good version playing and
// shows the mistakes. With --render the loop writes a WAV file instead, for
// editors that play files themselves.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/device_player.h"
#include "app/qev/cli.h"
#include "app/qev/load.h"
#include "app/qev/pattern_text.h"
#include "app/qev/system.h"
#include "app/qev/value.h"
#include "app/render.h"
#include "output/output.h"
#include "app/wav_writer.h"
#include "format/song.h"
#include "format/song_text.h"
#include "format/wave.h"
#include "player/player.h"
#include "synth/engine.h"

namespace qev {

const char* const USAGE_WATCH =
    "Usage: qev watch SONG.qevt [--render OUT.wav]\n"
    "\n"
    "Plays a song text in the tracker view and compiles it again each time it,\n"
    "or a text it includes, is saved: the new version goes on at the same row.\n"
    "A text with mistakes shows them and the last good version plays on.\n"
    "q or Esc quits.\n"
    "\n"
    "  --render OUT.wav   no sound device: write the song to OUT.wav at the\n"
    "                     start and after each save, until interrupted\n"
    "  -h, --help         show this text\n";

namespace {

// One rate for the sound device, the render player and the WAV header.
constexpr uint32_t kWatchRate = 44100;
// Longest single wait in next_key, so a save or a key is noticed, and the view redrawn, within
// about this many milliseconds.
constexpr int kPollMs = 100;

// The files a version was read from and when each was last written.
struct Sources {
  std::vector<std::string> paths;
  // times[i] belongs to paths[i]; min() marks a file whose time could not be read.
  std::vector<std::filesystem::file_time_type> times;
};

// An unreadable time becomes min() rather than an error, so a file that disappears, or appears
// later, still differs from its record and counts as a change.
std::filesystem::file_time_type written(const std::string& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(path, ec);
  return ec ? std::filesystem::file_time_type::min() : t;
}

// Relative include names are taken from the song text's folder: text songs/a.qevt with include
// drums.qevt watches songs/drums.qevt. Absolute names stay as given.
Sources sources_of(const std::string& text, const std::vector<std::string>& included) {
  Sources s;
  s.paths.push_back(text);
  const std::filesystem::path folder = std::filesystem::path(text).parent_path();
  for (const std::string& name : included) {
    const std::filesystem::path p(name);
    s.paths.push_back(p.is_absolute() ? name : (folder / p).string());
  }
  for (const std::string& p : s.paths) s.times.push_back(written(p));
  return s;
}

// Any difference counts, not just a later time, so putting back an older copy also reloads.
bool changed(const Sources& s) {
  for (size_t i = 0; i < s.paths.size(); ++i) {
    if (written(s.paths[i]) != s.times[i]) return true;
  }
  return false;
}

// One compile of the text: the song image, or the messages saying why not.
struct Version {
  std::vector<uint8_t> image;
  std::vector<std::string> messages;  // errors, or warnings of a good version
  Sources sources;
};

Version compile(const std::string& path) {
  Version v;
  Song song;
  std::vector<std::string> errors, warnings, included;
  const bool ok = song_text_read_path(path.c_str(), song, errors, &warnings, false, &included);
  // Set before the ok check, so a failed compile still records every file it reached, and saving
  // the fix to any of them compiles again.
  v.sources = sources_of(path, included);
  if (!ok) {
    v.messages = errors;
    return v;
  }
  v.image = song_write(song);
  // The image now holds the song's bytes, so the parsed song is released.
  for (WaveEntry& w : song.waves) wave_free_data(w);
  song_free_contents(song);
  v.messages = warnings;
  // A good parse whose image is empty replaces the warnings, so an empty image comes with a
  // reason.
  if (v.image.empty()) v.messages = {path + ": the song's samples cannot be stored"};
  return v;
}

// The last sequence entry, in list order, that starts at or before pos gives the pattern, and the
// row is the distance from that start. An entry at 32 and pos 40 give row 8; no entry, a pattern
// index out of range or a row past the pattern's end give null, drawn as blanks.
const PatternStep* step_at(const Song& song, int c, int32_t pos) {
  const auto& seq = song.sequences[static_cast<size_t>(c)];
  const SequenceEntry* entry = nullptr;
  for (const SequenceEntry& e : seq) {
    if (e.position <= pos) entry = &e;
  }
  if (entry == nullptr || entry->pattern >= song.patterns.size()) return nullptr;
  const Pattern& pat = song.patterns[entry->pattern];
  const auto row = static_cast<size_t>(pos - entry->position);
  return row < pat.steps.size() ? &pat.steps[row] : nullptr;
}

// The frame is one string that homes the cursor and ends each line with erase-to-end, so the old
// frame is overwritten in place, not cleared first.
void draw(const Song& song, const std::string& path, int32_t position, int reloads,
          const std::vector<std::string>& messages, bool failed) {
  int cols = 80, rows = 24;
  sys::output_terminal_size(cols, rows);
  cols = std::max(cols, 20);
  rows = std::max(rows, 8);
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
  line("qev watch  " + path + (title.empty() ? "" : "  (" + title + ")"));
  line("row " + std::to_string(position) + "/" + std::to_string(song.song_length) + "  reloads " +
       std::to_string(reloads) + (failed ? "  the text has mistakes: the last good version plays" : ""));
  const int shown_messages = std::min<int>(static_cast<int>(messages.size()), 4);
  for (int i = 0; i < shown_messages; ++i) line(messages[static_cast<size_t>(i)]);
  const int column = static_cast<int>(STEP_TEXT_WIDTH) + 1;
  const int channels = std::min<int>(song.channel_count, MAX_CHANNELS);
  // Six columns go to the "%4d  " row number; one channel is drawn even when none fits, and line()
  // then cuts it.
  const int shown = std::max(1, std::min(channels, (cols - 6) / column));
  // Title, status and help take three rows. With 24 rows and two messages the body has 19 rows and
  // middle is 9, so rows position-9 to position+9 are shown with the playing row centred.
  const int body = rows - 3 - shown_messages;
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
    line(text, pos == position);
  }
  std::string help = "save the text to reload it   q quit";
  if (static_cast<int>(help.size()) > cols) help.resize(static_cast<size_t>(cols));
  screen += "\x1b[7m" + help + "\x1b[K\x1b[0m";
  std::fputs(screen.c_str(), stdout);
  std::fflush(stdout);
}

// stdout is flushed first so these messages follow what was printed there when both streams share
// a terminal.
void print_messages(const std::vector<std::string>& messages) {
  std::fflush(stdout);
  for (const std::string& m : messages) std::fprintf(stderr, "%s\n", m.c_str());
}

// The render loop: the file is written again after each save, through a
// file beside it so that a reader never sees half a song.
bool render_version(const Version& v, const std::string& out) {
  Player* player = player_create(kWatchRate);
  Song* song = player != nullptr ? player_load_song_memory(player, v.image.data(), static_cast<uint32_t>(v.image.size()))
                                 : nullptr;
  bool ok = song != nullptr;
  std::string temp, error;
  if (ok) ok = sys::create_temp_beside(out, temp, error);
  if (ok) {
    WavWriter wav;
    player_play(player, song, 0);
    ok = wav_open(wav, temp, kWatchRate) && render_song(player, player_song_length(song), wav) && wav_finish(wav);
    if (!ok) wav_abort(wav);
    ok = ok && sys::replace_file(temp, out, error);
    if (!ok) sys::remove_file(temp);
  }
  if (player != nullptr) player_free(player);
  if (song != nullptr) player_free_song(song);
  // error has text only from the temporary file or the replace; a failed load or WAV write gets
  // the generic reason.
  if (!ok) report_file_error(out, error.empty() ? "cannot be written" : error);
  return ok;
}

// Waits for the next poll: a key, or the poll's time. Input that has ended
// cannot wake the loop, so then the time passes all the same.
int next_key() {
  const int key = sys::keyboard_wait(kPollMs);
  // Once input has ended the wait can return at once, so the poll's time is slept here to keep the
  // loop from spinning.
  if (key == sys::KEY_EOF) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  return key;
}

int watch_render(const std::string& path, const std::string& out) {
  Version v = compile(path);
  sys::keyboard_begin();
  for (;;) {
    print_messages(v.messages);
    if (!v.image.empty() && render_version(v, out)) {
      std::printf("Wrote %s.\n", out.c_str());
      std::fflush(stdout);
    }
    // Wait for a save (q at a terminal ends the loop); a short pause then
    // lets the editor finish writing.
    while (!changed(v.sources)) {
      const int key = next_key();
      // q counts only at a terminal; a q byte in piped input does not end the loop.
      if ((key == 'q' || key == 'Q') && sys::is_terminal(sys::StdStream::In)) {
        sys::keyboard_end();
        return EXIT_OK;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    v = compile(path);
  }
}

}  // namespace

int cmd_watch(int argc, char** argv, int first) {
  const ParsedArgs args = parse_args(argc, argv, first, {{"--render", true}});
  if (args.help) {
    std::fputs(USAGE_WATCH, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_WATCH);
  if (int code = usage_words(args, 1, 1, "watch needs a SONG.qevt", USAGE_WATCH)) return code;
  const std::string path = args.words[0];
  if (sys::path_type(path) != sys::PathType::Regular) {
    report_file_error(path, "cannot open: no such file");
    return EXIT_FAILED;
  }
  if (const std::string* out = args.option("--render")) return watch_render(path, *out);

  Version good = compile(path);
  if (good.image.empty()) {
    print_messages(good.messages);
    return EXIT_FAILED;
  }
  Player* player = player_create_with_output(kWatchRate);
  if (player == nullptr || !player_output_running(player)) {
    const char* why = player != nullptr ? output_error(player->engine) : "";
    report_error(why[0] != '\0' ? why : "cannot open the audio device");
    player_free(player);
    return EXIT_FAILED;
  }
  Song* song = player_load_song_memory(player, good.image.data(), static_cast<uint32_t>(good.image.size()));
  // The device may already be pulling sound, so starting the song is one change under the engine
  // lock.
  synth_lock(player->engine);
  player_play(player, song, 0);
  synth_unlock(player->engine);

  // The view needs stdin and stdout at a terminal; without it messages go to stderr on each reload
  // and any key ends the run.
  const bool view = sys::is_terminal(sys::StdStream::In) && sys::is_terminal(sys::StdStream::Out);
  sys::keyboard_begin();
  if (view) sys::screen_begin();
  std::vector<std::string> messages = good.messages;
  Sources watching = good.sources;
  bool failed = false;
  int reloads = 0;
  for (;;) {
    const int32_t position = player_get_position(player);
    if (view) {
      draw(*song, path, position, reloads, messages, failed);
    }
    const int key = next_key();
    // 27 is Esc; without the view any key value of zero or more ends the run.
    if (key == 'q' || key == 'Q' || key == 27 || (!view && key >= 0)) break;
    if (!changed(watching)) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Version next = compile(path);
    // Taken even from a failed version, so a fix is noticed and the mistakes stay shown until
    // then.
    watching = next.sources;
    messages = next.messages;
    if (!view) print_messages(messages);
    // A failed compile keeps the current song playing and only flags the status line.
    if (next.image.empty()) {
      failed = true;
      continue;
    }
    Song* fresh = player_load_song_memory(player, next.image.data(), static_cast<uint32_t>(next.image.size()));
    // A load failure counts as a mistake: the old song plays on.
    if (fresh == nullptr) {
      failed = true;
      messages = {path + ": the compiled song does not load"};
      continue;
    }
    failed = false;
    ++reloads;
    // The new version goes on at the row the old one had reached.
    synth_lock(player->engine);
    const int32_t at = player_get_position(player);
    const uint16_t length = player_song_length(fresh);
    player_stop(player);
    // The row is kept only if the new version has it: at row 70 with a new length of 64, playback
    // restarts at row 0.
    player_play(player, fresh, static_cast<uint16_t>(at >= 0 && at < length ? at : 0));
    synth_unlock(player->engine);
    player_free_song(song);
    song = fresh;
  }
  sys::screen_end();
  sys::keyboard_end();
  synth_lock(player->engine);
  player_stop(player);
  synth_unlock(player->engine);
  player_free(player);
  player_free_song(song);
  return EXIT_OK;
}

}  // namespace qev
