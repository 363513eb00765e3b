// qev render: the file-mode render loop over any song file, into a WAV file
// that appears only once it is complete.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "app/qev/cli.h"
#include "app/qev/load.h"
#include "app/qev/status_line.h"
#include "app/qev/system.h"
#include "app/qev/target_file.h"
#include "app/qev/timing.h"
#include "app/qev/value.h"
#include "app/render.h"
#include "app/wav_writer.h"
#include "player/player.h"

namespace qev {

const char* const USAGE_RENDER =
    "Usage: qev render SONG OUT.wav [--max-blocks N] [--sample-rate HZ] [--verbose]\n"
    "\n"
    "Renders SONG from its first row into OUT.wav (16-bit stereo PCM), block\n"
    "by block of 8,192 frames, until the song reaches its last row or wraps to\n"
    "its loop point; the block in which that happens is the last one written.\n"
    "At the default rate the file is the same, byte for byte, as the one\n"
    "qevplay writes for that song. OUT.wav is written under a temporary name\n"
    "beside it and appears only when the render succeeded; an existing\n"
    "OUT.wav that you may not write, or the song itself, is never replaced.\n"
    "OUT.wav '-' writes the WAV file to standard output.\n"
    "\n"
    "  --max-blocks N     also stop after N blocks (0 writes the header only;\n"
    "                     default: no limit)\n"
    "  --sample-rate HZ   render at HZ (8000 to 65535; default 44100)\n"
    "  --verbose          say where the render stopped and how long the audio\n"
    "                     is (said anyway when standard error is a terminal)\n"
    "  -h, --help         show this text\n";

namespace {

constexpr uint32_t kDefaultRate = 44100;

const char* stop_text(RenderStop stop) {
  switch (stop) {
    case RenderStop::LastRow: return "the last row";
    case RenderStop::Wrapped: return "wrapped to the loop point";
    case RenderStop::BlockLimit: return "block limit";
  }
  return "";
}

// The one-line progress report on a terminal: position against length, and
// the estimated time reached against the estimated total.
class Progress {
 public:
  Progress(const Song& song, uint16_t song_length) : length_(song_length) {
    timing_capture(timing_, song);
    total_ms_ = timing_ms(timing_, song_length);
  }

  void update(int32_t position, bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    const int32_t elapsed = timing_ms(timing_, position);
    line_.show("row " + std::to_string(position) + "/" + std::to_string(length_) + "  " +
               format_duration(elapsed, false) + " / " + format_duration(total_ms_, false));
  }

  void finish() { line_.end(); }

 private:
  SongTiming timing_;
  StatusLine line_;
  uint16_t length_;
  int32_t total_ms_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

int cmd_render(int argc, char** argv, int first) {
  const ParsedArgs args =
      parse_args(argc, argv, first, {{"--max-blocks", true}, {"--sample-rate", true}, {"--verbose", false}});
  if (args.help) {
    std::fputs(USAGE_RENDER, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_RENDER);
  if (int code = usage_words(args, 2, 2, "render needs SONG and OUT.wav", USAGE_RENDER)) return code;

  bool limited = false;
  uint64_t max_blocks = 0;
  if (const std::string* v = args.option("--max-blocks")) {
    auto n = parse_number(*v, 0, UINT32_MAX);
    if (!n) return usage_error("--max-blocks needs a whole number of blocks", USAGE_RENDER);
    limited = true;
    max_blocks = *n;
  }
  uint32_t rate = kDefaultRate;
  if (const std::string* v = args.option("--sample-rate")) {
    auto n = parse_number(*v, PLAYER_MIN_RATE, PLAYER_MAX_RATE);
    if (!n) return usage_error("--sample-rate must be 8000 to 65535", USAGE_RENDER);
    rate = static_cast<uint32_t>(*n);
  }
  const std::string& song_path = args.words[0];
  const std::string& out_path = args.words[1];
  const bool to_stdout = out_path == "-";
  const bool verbose = args.option("--verbose") != nullptr;
  if (!to_stdout && sys::same_file(song_path, out_path)) {
    report_file_error(out_path, "is the song being rendered; give another output file");
    return EXIT_FAILED;
  }

  Player* player = player_create(rate);
  if (player == nullptr) {
    report_error("cannot create the player");
    return EXIT_FAILED;
  }
  std::string error;
  LoadReport report;
  Song* song = load_song(song_path, error, &report);
  if (song == nullptr) {
    report_file_error(song_path, error);
    player_free(player);
    return EXIT_FAILED;
  }
  report_load_warnings(song_path, report);
  const uint16_t song_length = player_song_length(song);

  // The estimate must see the speeds as loaded, before playing changes them.
  std::unique_ptr<Progress> progress;
  if (sys::is_terminal(sys::StdStream::Err)) progress = std::make_unique<Progress>(*song, song_length);

  player_play(player, song, 0);
  // Standard output carries the audio itself then.
  if (!to_stdout) {
    std::printf("Writing %s...\n", out_path.c_str());
    std::fflush(stdout);
  }

  auto finish = [&](int code) {
    player_stop(player);
    player_free_song(song);
    player_free(player);
    return code;
  };

  TargetFile target;
  if (to_stdout) {
    sys::binary_stdout();
  } else if (!target_begin(target, out_path, error)) {
    report_file_error(out_path, error);
    return finish(EXIT_FAILED);
  }
  WavWriter wav;
  bool ok = to_stdout ? wav_open_stdout(wav, rate) : wav_open(wav, target.write_path, rate);
  RenderStop stop = RenderStop::BlockLimit;
  int32_t stop_position = 0;
  if (ok && (!limited || max_blocks > 0)) {
    RenderOptions options;
    options.max_blocks = max_blocks;
    options.stop = &stop;
    options.stop_position = &stop_position;
    if (progress) {
      progress->update(0, true);
      options.progress = [&](int32_t position) { progress->update(position, false); };
    }
    ok = render_song(player, song_length, wav, options);
    if (progress) {
      progress->update(player_get_position(player), true);
      progress->finish();
    }
  }
  ok = ok && wav_finish(wav);
  if (!ok) {
    wav_abort(wav);
    target_abandon(target);
    // The writer says "cannot write PATH: why" of the file it wrote; report
    // it against the file asked for.
    const std::string& said = wav.error;
    const std::string named = " " + target.write_path + ":";
    const size_t at = said.find(named);
    report_file_error(out_path,
                      at == std::string::npos ? said : said.substr(0, at) + ":" + said.substr(at + named.size()));
    return finish(EXIT_FAILED);
  }
  if (!to_stdout && !target_commit(target, error)) {
    report_file_error(out_path, error);
    return finish(EXIT_FAILED);
  }
  if (verbose || sys::is_terminal(sys::StdStream::Err)) {
    const uint64_t frames = wav.data_bytes > 44 ? (wav.data_bytes - 44) / 4 : 0;
    std::string shown;
    text_append_escaped(shown, to_stdout ? std::string("standard output") : out_path);
    std::fprintf(stderr, "%s: stopped at row %d of %u (%s); %s of audio, %llu frames at %u Hz\n", shown.c_str(),
                 static_cast<int>(stop_position), static_cast<unsigned>(song_length), stop_text(stop),
                 format_duration(static_cast<int64_t>(frames * 1000 / rate), true).c_str(),
                 static_cast<unsigned long long>(frames), static_cast<unsigned>(rate));
  }
  return finish(EXIT_OK);
}

}  // namespace qev
