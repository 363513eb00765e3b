// qev render: the file-mode render loop over song files, one or a batch, in
// parallel, into WAV, FLAC or raw files that appear only once complete.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/qev/cli.h"
#include "app/qev/load.h"
#include "app/qev/render_job.h"
#include "app/qev/status_line.h"
#include "app/qev/system.h"
#include "app/qev/timing.h"
#include "app/qev/value.h"
#include "player/player.h"

namespace qev {

// Printed for -h and passed to every usage error; its rules for outputs and stopping points are
// the ones cmd_render and the render job apply.
const char* const USAGE_RENDER =
    "Usage: qev render SONG OUT.wav [OPTIONS]\n"
    "       qev render SONG... [-o DIR|FILE|-] [OPTIONS]\n"
    "\n"
    "Renders each SONG from its first row to the frame where it is over:\n"
    "having played its last row through, it goes back to its loop point or\n"
    "stops (with --repeat N, the (N+1)th time), as the library's players end\n"
    "it and as 'qev info' gives its exact length. At the defaults the file is\n"
    "16-bit stereo 44,100 Hz PCM.\n"
    "\n"
    "Outputs: with SONG OUT, OUT; with -o DIR, DIR/NAME.wav for SONG\n"
    "NAME.qev (DIR/ ending in a slash is created when missing); with -o\n"
    "FILE, that file (one song); with '-' (as OUT or -o), standard output\n"
    "(one song; never a terminal); otherwise NAME.wav beside each song. With\n"
    "two words, a second one that names no file and ends in .qev is refused\n"
    "as a slip before anything is written. SONG '-' (or /dev/stdin) is read\n"
    "from standard input, rendered to stdin.wav without an output. A file\n"
    "is written under a temporary name beside it and appears only when its\n"
    "render succeeded; an existing file that you may not write, or the song\n"
    "itself, is never replaced. In a batch a song that fails is reported on a\n"
    "line of its own and the others are still rendered; the exit status is 1\n"
    "when any failed.\n"
    "\n"
    "Where a render stops: at the first of\n"
    "  - the song's exact end, as above (a song that never comes to its end,\n"
    "    a jump keeping it going round, needs --end-time);\n"
    "  - with --blocks, the file mode's block rule instead: whole blocks of\n"
    "    8,192 frames up to the one in which the song reaches its last row,\n"
    "    wraps to its loop point or is over (with --repeat N, on the (N+1)th\n"
    "    time round); the same bytes as qevplay writes for the built-in song;\n"
    "  - --max-blocks N blocks (implies --blocks);\n"
    "  - --end-time: that many seconds of audio (to the frame).\n"
    "--tail S goes on past the exact end: every channel is released as a\n"
    "note-off would, and releases and echoes ring on until the mix has been\n"
    "digital silence for 100 ms, or for S seconds at most. --fade-out then\n"
    "scales the last seconds of what was rendered.\n"
    "\n"
    "Standard output gets the audio as it is rendered. Its WAV header holds\n"
    "the exact length, known before the render starts; where it is not (with\n"
    "--blocks, --tail or --start-row), the sizes are 0xFFFFFFFF, as common\n"
    "tools write for a stream of unknown length.\n"
    "\n"
    "  -o, --output PATH  a directory, a file (one song) or '-' (see above)\n"
    "  --type TYPE        wav, flac (16-bit, lossless), ogg (Vorbis), opus,\n"
    "                     mp3 or raw (the WAV data without header); default:\n"
    "                     from the output's extension (.wav, .flac, .ogg,\n"
    "                     .opus, .mp3, .raw), which a file must have; wav for\n"
    "                     standard output and devices. FLAC, Ogg, Opus and\n"
    "                     MP3 files carry the song's title and \"qev\" as tags\n"
    "  --jobs N           render N songs at once (default, and 0: the number\n"
    "                     of processor cores); each file is the same as with 1\n"
    "  --repeat N         go round the song's loop N more times (default 0)\n"
    "  --start-row R      start at song position R (default 0, the first row),\n"
    "                     as a play from that row starts it\n"
    "  --start-time S     start S seconds into the song, exactly where a render\n"
    "                     from the first row stands then\n"
    "  --tail S           after the exact end, let the song ring out for at\n"
    "                     most S seconds (see above)\n"
    "  --blocks           stop by the block rule (see above)\n"
    "  --end-time S       stop after S seconds at the latest (decimals allowed;\n"
    "                     default: no time limit)\n"
    "  --fade-out S       fade linearly to silence over the last S seconds\n"
    "                     (default 0: no fade)\n"
    "  --gain DB          scale by DB decibels, -96 to 48 (default 0: as\n"
    "                     rendered); 16-bit output saturates\n"
    "  --mono             one channel, the mean of left and right (rounded down)\n"
    "  --float            32-bit float samples (WAV and raw; full scale 1.0),\n"
    "                     from the mix before its 16-bit saturation: what\n"
    "                     clips at 16 bits goes beyond 1.0, and --gain can\n"
    "                     bring it back without loss\n"
    "  --sample-rate HZ   render at HZ (8000 to 65535; default 44100)\n"
    "  --max-blocks N     stop after N blocks (0 writes no audio; default: no\n"
    "                     limit); implies --blocks\n"
    "  --quiet            print nothing but errors and warnings\n"
    "  --verbose          say where each render stopped and how long its audio\n"
    "                     is (said anyway when standard error is a terminal)\n"
    "  -h, --help         show this text\n";

namespace {

// The rate used unless --sample-rate is given; the time options are converted to frames at the
// rate chosen.
constexpr uint32_t kDefaultRate = 44100;

// A decimal number of seconds or decibels, in millionths; an optional sign
// only where allowed.
std::optional<int64_t> parse_millionths(const std::string& text, bool signed_ok) {
  // Reads [sign] digits [. digits] as a whole number of millionths, so seconds and decibels keep
  // six decimals without floating-point error.
  size_t i = 0;
  bool negative = false;
  // The sign is read only when signed_ok allows it; otherwise a leading '-' fails the parse below
  // as a stray character.
  if (signed_ok && i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t whole = 0, frac = 0;
  int digits = 0, frac_digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    // Checked before each digit, so the whole part stays below about 10^9 and its product with a
    // million fits in 64 bits.
    if (whole > 100000000) return std::nullopt;
    whole = whole * 10 + (text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++frac_digits) {
      // Decimals after the sixth are read but dropped, so "1.2345678" is 1234567 millionths,
      // truncated, not rounded.
      if (frac_digits < 6) frac = frac * 10 + (text[i] - '0');
    }
  }
  // Stray characters fail the parse, as does text with no digit at all, such as "", "-" or ".";
  // "5." and ".5" are accepted.
  if (i != text.size() || digits + frac_digits == 0) return std::nullopt;
  // The fraction is padded to six digits: "2.5" reads frac 5, which becomes 500000, and the result
  // is 2500000.
  for (int k = frac_digits; k < 6; ++k) frac *= 10;
  const int64_t v = whole * 1000000 + frac;
  return negative ? -v : v;
}

// Millionths of a second to frames, rounded to the nearest frame: 2.5 s at 44,100 Hz is (2500000 *
// 44100 + 500000) / 1000000 = 110250.
uint64_t frames_of(int64_t micros, uint32_t rate) {
  return static_cast<uint64_t>((micros * rate + 500000) / 1000000);
}

// The name without its directory and last extension, used for output names and in the progress
// line: "dir/a.b.qev" gives "a.b".
std::string file_stem(const std::string& path) {
  if (is_standard_input(path)) return "stdin";
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // dot > 0 keeps a name that starts with its only dot, such as ".qev", whole; an empty name, as
  // from a path ending in a slash, becomes "song".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "song" : name;
}

std::string file_dir(const std::string& path) {
  // A song from standard input is rendered into the current directory.
  if (is_standard_input(path)) return "";
  const size_t slash = path.find_last_of("/\\");
  // The directory keeps its trailing separator, so the caller can append a file name directly.
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

bool ends_with_qev(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  // The extension is compared in ASCII lower case, so ".QEV" and ".Qev" count too.
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".qev";
}

// Paths and song names are shown through text_append_escaped in warnings and messages.
std::string escaped(const std::string& s) {
  std::string out;
  text_append_escaped(out, s);
  return out;
}

// A bar of width cells between brackets for a fraction in thousandths: 500 with width 20 is '[',
// 10 '#', 10 '-' and ']'. The fill is limited to the width.
std::string bar(uint32_t thousandths, int width) {
  const size_t w = static_cast<size_t>(width);
  const size_t filled = std::min<size_t>(w, thousandths * w / 1000);
  std::string text(w + 2, '-');
  text.front() = '[';
  text.back() = ']';
  for (size_t i = 0; i < filled; ++i) text[1 + i] = '#';
  return text;
}

}  // namespace

int cmd_render(int argc, char** argv, int first) {
  // Each option's flag says whether it takes a value.
  const ParsedArgs args = parse_args(argc, argv, first,
                                     {{"--max-blocks", true},
                                      {"--sample-rate", true},
                                      {"--verbose", false},
                                      {"--quiet", false},
                                      {"-o", true},
                                      {"--output", true},
                                      {"--type", true},
                                      {"--jobs", true},
                                      {"--repeat", true},
                                      {"--start-row", true},
                                      {"--start-time", true},
                                      {"--tail", true},
                                      {"--blocks", false},
                                      {"--end-time", true},
                                      {"--fade-out", true},
                                      {"--gain", true},
                                      {"--mono", false},
                                      {"--float", false}});
  if (args.help) {
    std::fputs(USAGE_RENDER, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_RENDER);
  if (args.words.empty()) return usage_error("render needs a SONG", USAGE_RENDER);

  RenderSettings s;
  s.rate = kDefaultRate;
  // The rate is read before the time options because they are converted to frames at s.rate.
  if (const std::string* v = args.option("--sample-rate")) {
    auto n = parse_number(*v, PLAYER_MIN_RATE, PLAYER_MAX_RATE);
    if (!n) return usage_error("--sample-rate must be 8000 to 65535", USAGE_RENDER);
    s.rate = static_cast<uint32_t>(*n);
  }
  // A block limit stops by the block rule, so it turns that rule on as well.
  if (const std::string* v = args.option("--max-blocks")) {
    auto n = parse_number(*v, 0, UINT32_MAX);
    if (!n) return usage_error("--max-blocks needs a whole number of blocks", USAGE_RENDER);
    s.block_limit = true;
    s.blocks = true;
    s.max_blocks = *n;
  }
  if (args.option("--blocks") != nullptr) s.blocks = true;
  if (const std::string* v = args.option("--repeat")) {
    auto n = parse_number(*v, 0, 100000);
    if (!n) return usage_error("--repeat must be 0 to 100000", USAGE_RENDER);
    s.repeat = static_cast<uint32_t>(*n);
  }
  if (const std::string* v = args.option("--start-row")) {
    auto n = parse_number(*v, 0, 65535);
    if (!n) return usage_error("--start-row must be 0 to 65535", USAGE_RENDER);
    s.start_row = static_cast<uint32_t>(*n);
  }
  if (const std::string* v = args.option("--start-time")) {
    auto us = parse_millionths(*v, false);
    if (!us) return usage_error("--start-time needs seconds, such as 90 or 12.5", USAGE_RENDER);
    // Both name where the render starts, so only one of them is accepted.
    if (args.option("--start-row") != nullptr) return usage_error("give --start-row or --start-time, not both", USAGE_RENDER);
    s.start_time = true;
    s.start_frame = frames_of(*us, s.rate);
  }
  if (const std::string* v = args.option("--tail")) {
    auto us = parse_millionths(*v, false);
    if (!us) return usage_error("--tail needs seconds, such as 5 or 2.5", USAGE_RENDER);
    // s.blocks already holds --blocks and --max-blocks at this point, so the tail is refused with
    // either.
    if (s.blocks) return usage_error("--tail follows the exact end; it does not go with --blocks", USAGE_RENDER);
    s.tail = true;
    s.tail_frames = frames_of(*us, s.rate);
  }
  if (const std::string* v = args.option("--end-time")) {
    auto us = parse_millionths(*v, false);
    if (!us) return usage_error("--end-time needs seconds, such as 90 or 12.5", USAGE_RENDER);
    s.end_time = true;
    s.end_frames = frames_of(*us, s.rate);
  }
  if (const std::string* v = args.option("--fade-out")) {
    auto us = parse_millionths(*v, false);
    if (!us) return usage_error("--fade-out needs seconds, such as 5 or 2.5", USAGE_RENDER);
    s.fade_frames = frames_of(*us, s.rate);
  }
  if (const std::string* v = args.option("--gain")) {
    auto udb = parse_millionths(*v, true);
    if (!udb || *udb < -96000000 || *udb > 48000000) return usage_error("--gain must be -96 to 48 dB", USAGE_RENDER);
    // The factor is worked out once, in double, as 16.16 fixed point.
    s.gain = std::llround(std::pow(10.0, static_cast<double>(*udb) / 1e6 / 20.0) * 65536.0);
  }
  s.mono = args.option("--mono") != nullptr;
  s.as_float = args.option("--float") != nullptr;
  const bool quiet = args.option("--quiet") != nullptr;
  // --quiet wins over --verbose.
  const bool verbose = args.option("--verbose") != nullptr && !quiet;
  bool forced_type = false;
  AudioType type = AudioType::Wav;
  if (const std::string* v = args.option("--type")) {
    if (!audio_type_of_name(*v, type)) return usage_error(std::string("--type must be ") + AUDIO_TYPE_LIST, USAGE_RENDER);
    forced_type = true;
  }
  uint32_t jobs_wanted = 0;
  if (const std::string* v = args.option("--jobs")) {
    auto n = parse_number(*v, 0, 1024);
    if (!n) return usage_error("--jobs must be 0 to 1024", USAGE_RENDER);
    jobs_wanted = static_cast<uint32_t>(*n);
  }
  // hardware_concurrency may answer 0, so at least one worker is used.
  if (jobs_wanted == 0) jobs_wanted = std::max(1u, std::thread::hardware_concurrency());

  // Which words are songs, and where each one goes.
  const std::string* output = args.option("-o");
  // With both given, --output wins over -o.
  if (const std::string* v = args.option("--output")) output = v;
  std::vector<std::string> songs = args.words;
  std::vector<std::string> outs;
  // Two words, the second not named .qev: it is the output unless it is a file whose head says it
  // is a song, in which case both words are songs of a batch.
  if (output == nullptr && songs.size() == 2 && !ends_with_qev(songs[1])) {
    // The classic form: SONG OUT.
    FileHead head;
    std::string ignored;
    const bool second_is_song = probe_file(songs[1], head, ignored) && head.kind == RecordKind::Song;
    if (!second_is_song) {
      outs.push_back(songs[1]);
      songs.pop_back();
    }
  } else if (output == nullptr && songs.size() == 2 && sys::path_type(songs[1]) == sys::PathType::Missing) {
    // "SONG NEW.qev" is an output name slip far more often than a batch
    // with a missing song: nothing is written.
    return usage_error("'" + songs[1] + "' is not an existing song; to write a file, give it a " + AUDIO_TYPE_LIST +
                           " extension",
                       USAGE_RENDER);
  }
  // outs is still empty unless the two-word form took an output; otherwise the output names come
  // from -o or from each song's own name.
  if (outs.empty()) {
    // The output is taken as a directory when it already is one or ends in a slash; "-" never is.
    const bool to_dir = output != nullptr && *output != "-" &&
                        (sys::path_type(*output) == sys::PathType::Directory || output->back() == '/');
    if (to_dir && sys::path_type(*output) == sys::PathType::Missing) {
      // "-o DIR/" asks for a directory: it is made, as far down as needed.
      std::string error;
      if (!sys::make_directories(*output, error)) {
        report_file_error(*output, "cannot create the directory: " + error);
        return EXIT_FAILED;
      }
    }
    // A named output file, or "-", can hold only one song.
    if (output != nullptr && !to_dir) {
      if (songs.size() > 1) {
        return usage_error("-o " + *output + " takes one song; give a directory for several", USAGE_RENDER);
      }
      outs.push_back(*output);
    } else {
      for (const std::string& song : songs) {
        // Each song goes to the directory, or beside itself, with its stem and the forced type's
        // extension or .wav: songs/a.qev gives songs/a.wav, and with -o out it gives out/a.wav.
        const std::string dir = to_dir ? (output->back() == '/' ? *output : *output + "/") : file_dir(song);
        outs.push_back(dir + file_stem(song) + "." + audio_type_name(forced_type ? type : AudioType::Wav));
      }
    }
  }

  std::vector<std::unique_ptr<RenderJob>> jobs;
  for (size_t i = 0; i < songs.size(); ++i) {
    auto job = std::make_unique<RenderJob>();
    job->song_path = songs[i];
    job->out_path = outs[i];
    job->type = type;
    // Without --type each output's type comes from its extension; standard output is WAV.
    if (!forced_type && outs[i] != "-" && !audio_type_of_path(outs[i], job->type)) {
      // A device or pipe (no name to go by) takes WAV, as does a directory
      // (refused when it is opened); any other name must say its type.
      const sys::PathType existing = sys::path_type(outs[i]);
      // An output that is the song itself is let through here so that the check below reports it
      // as such.
      const bool is_song = sys::same_file(songs[i], outs[i]);  // refused below, as such
      // A missing file or an existing regular file whose extension gives no type is a usage error;
      // a device, a pipe or a directory falls through to WAV.
      if (existing == sys::PathType::Missing || (existing == sys::PathType::Regular && !is_song)) {
        return usage_error("cannot tell the type of '" + outs[i] + "': give it a " + AUDIO_TYPE_LIST +
                               " extension, or --type",
                           USAGE_RENDER);
      }
      job->type = AudioType::Wav;
    }
    // --float is refused for FLAC and the lossy types.
    if ((job->type == AudioType::Flac || audio_type_lossy(job->type)) && s.as_float) {
      return usage_error("--float goes with wav or raw, which hold float samples", USAGE_RENDER);
    }
    jobs.push_back(std::move(job));
  }
  // Problems found before rendering: reported, and those songs skipped.
  std::vector<bool> skip(jobs.size(), false);
  // At most one error is kept for each job: the same-file and built-in checks come first, and the
  // duplicate check runs only while no error has been found.
  for (size_t i = 0; i < jobs.size(); ++i) {
    RenderJob& job = *jobs[i];
    if (job.out_path != "-" && sys::same_file(job.song_path, job.out_path)) {
      job.error_path = job.out_path;
      job.error = "is the song being rendered; give another output file";
    } else if (!audio_type_available(job.type)) {
      job.error_path = job.out_path;
      job.error = std::string(audio_type_name(job.type)) + " output is not built into this qev";
    }
    // Only earlier jobs are compared, so the first song keeps a shared output and each later one
    // reports it.
    for (size_t k = 0; k < i && job.error.empty(); ++k) {
      if (jobs[k]->out_path == job.out_path) {
        job.error_path = job.out_path;
        job.error = "is also the output of " + escaped(jobs[k]->song_path);
      }
    }
    skip[i] = !job.error.empty();
  }
  // Audio is never written to a terminal; the check is made once for all jobs before any
  // rendering.
  const bool any_stdout = std::any_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->out_path == "-"; });
  if (any_stdout && sys::is_terminal(sys::StdStream::Out)) {
    return usage_error("audio is not written to a terminal: redirect standard output to a file or a program",
                       USAGE_RENDER);
  }
  // Standard output is put into binary mode before any audio is written to it.
  if (any_stdout) sys::binary_stdout();

  std::mutex print_lock;
  // The progress line needs standard error to be a terminal; where each render stopped is also
  // said there unless --quiet.
  const bool terminal = sys::is_terminal(sys::StdStream::Err);
  const bool show_progress = terminal && !quiet;
  const bool say_where = (verbose || terminal) && !quiet;

  StatusLine line;
  // Runs one song on the calling thread.
  auto render_one = [&](size_t i) {
    RenderJob& job = *jobs[i];
    if (!quiet && job.out_path != "-") {
      // The callback runs on the worker's thread, so the print lock keeps its line from mixing
      // with the progress line and the reports; jobs holds unique_ptrs, so the captured job does
      // not move.
      job.on_writing = [&print_lock, &job, &line] {
        std::lock_guard<std::mutex> guard(print_lock);
        // Standard output may be the terminal the progress line is on.
        line.clear();
        std::printf("Writing %s...\n", job.out_path.c_str());
        std::fflush(stdout);
      };
    }
    render_job_run(job, s);
  };

  // Reports, in the order the songs were given, and the progress line.
  size_t reported = 0;
  int code = EXIT_OK;
  // Called under the print lock: warnings first, then the error or the stopping point; any failure
  // makes the exit status EXIT_FAILED.
  auto report_job = [&](RenderJob& job) {
    for (const std::string& w : job.warnings) report_error("warning: " + escaped(job.song_path) + ": " + w);
    if (!job.ok) {
      code = EXIT_FAILED;
      if (job.error_path.empty()) {
        report_error(job.error);
      } else {
        report_file_error(job.error_path, job.error);
      }
      return;
    }
    if (say_where) {
      const std::string shown = job.out_path == "-" ? "standard output" : escaped(job.out_path);
      // The duration is frames * 1000 / rate in milliseconds.
      std::fprintf(stderr, "%s: stopped at row %d of %u (%s); %s of audio, %llu frames at %u Hz\n", shown.c_str(),
                   static_cast<int>(job.end_position), static_cast<unsigned>(job.song_length),
                   render_end_text(job.end),
                   format_duration(static_cast<int64_t>(job.frames * 1000 / s.rate), true).c_str(),
                   static_cast<unsigned long long>(job.frames), static_cast<unsigned>(s.rate));
    }
  };
  // Set a second in the past so the first progress line is shown at once.
  auto last_shown = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  // Reports finished jobs strictly in the order given: a finished job waits until every earlier
  // one is done. The progress line is cleared once before the first report.
  auto pump = [&] {
    bool cleared = false;
    while (reported < jobs.size() && jobs[reported]->done) {
      std::lock_guard<std::mutex> guard(print_lock);
      if (!cleared) line.clear();
      cleared = true;
      report_job(*jobs[reported++]);
    }
    const auto now = std::chrono::steady_clock::now();
    // Without a report the line is redrawn at most every 100 ms; after a report it is redrawn at
    // once, and no line is shown once all are reported.
    if (!show_progress || reported == jobs.size() || (!cleared && now - last_shown < std::chrono::milliseconds(100))) {
      return;
    }
    last_shown = now;
    uint32_t total = 0;
    size_t finished = 0;
    std::string running;
    for (const auto& job : jobs) {
      // A finished job counts as 1000 thousandths, so the bar's value is the mean progress over
      // all jobs.
      const uint32_t p = job->done ? 1000 : job->progress.load();
      total += p;
      finished += job->done ? 1 : 0;
      // Only jobs that have started and are not done are listed, with their progress in percent.
      if (job->started && !job->done) running += "  " + file_stem(job->song_path) + " " + std::to_string(p / 10) + "%";
    }
    std::string text = bar(total / static_cast<uint32_t>(jobs.size()), 20);
    if (jobs.size() > 1) text += " " + std::to_string(finished) + "/" + std::to_string(jobs.size()) + " songs";
    text += running;
    std::lock_guard<std::mutex> guard(print_lock);
    line.show(text);
  };

  // Songs are taken in order by up to jobs_wanted threads, each with a
  // player of its own; players share no state, so every file is the one a
  // render on its own would write.
  const size_t workers = std::min<size_t>(jobs_wanted, jobs.size());
  // The shared counter hands out each index once, so every thread takes the next song in order
  // until the list runs out.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      if (!skip[i]) render_one(i);
      // Skipped jobs are marked done too, so pump reports their errors in their place.
      jobs[i]->done = true;
    }
  };
  std::vector<std::thread> threads;
  // A single worker without progress runs every job before the loop below, which then only
  // reports.
  if (workers == 1 && !show_progress) {
    // Nothing to show meanwhile: the songs render on this thread, without
    // the stack and allocator arena of another.
    work();
  } else {
    for (size_t t = 0; t < workers; ++t) threads.emplace_back(work);
  }
  // The main thread only polls and reports: every 20 ms with a progress line and every 5 ms
  // without.
  while (reported < jobs.size()) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(show_progress ? 20 : 5));
  }
  for (std::thread& t : threads) t.join();
  pump();
  // Leaves no progress line on the terminal after the last report.
  line.clear();
  // EXIT_OK unless any job failed.
  return code;
}

}  // namespace qev
