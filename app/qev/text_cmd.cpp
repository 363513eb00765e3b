// qev decompile and qev compile: songs to text and back.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/qev/cli.h"
#include "app/qev/load.h"
#include "app/qev/system.h"
#include "app/qev/target_file.h"
#include "format/song.h"
#include "format/song_text.h"
#include "format/wave.h"

namespace qev {

const char* const USAGE_DECOMPILE =
    "Usage: qev decompile SONG OUT.qevt [--compact]\n"
    "\n"
    "Writes a song file of any version (0 to 27) as editable text;\n"
    "docs/song-text.md describes the text. 'qev compile' turns it back.\n"
    "\n"
    "  --compact          the compact form: named patterns and instruments,\n"
    "                     repeated placements written once with their count\n"
    "  -h, --help         show this text\n";

const char* const USAGE_COMPILE =
    "Usage: qev compile IN.qevt OUT.qev [--werror]\n"
    "\n"
    "Builds a song file (version 27) from its text. Mistakes in the text are\n"
    "listed as FILE:LINE:COLUMN: message, and then no file is written.\n"
    "Values the engine reads only in part are listed as warnings, with what\n"
    "they will sound like; the file is written all the same.\n"
    "\n"
    "  --werror           take warnings as errors: no file is written\n"
    "  -h, --help         show this text\n";

namespace {

// Shared argument handling for both commands. False means stop and return status: EXIT_OK after
// --help, a usage error otherwise. Exactly two positional words are required, so one or three give
// the usage error with what.
bool two_paths(int argc, char** argv, int first, const char* usage, const char* what, int& status,
               std::string& in, std::string& out, const char* flag = nullptr, bool* flag_set = nullptr) {
  std::vector<OptionDef> known;
  if (flag != nullptr) known.push_back({flag, false});
  const ParsedArgs args = parse_args(argc, argv, first, known);
  if (args.help) {
    std::fputs(usage, stdout);
    status = EXIT_OK;
    return false;
  }
  if (!args.error.empty()) {
    status = usage_error(args.error, usage);
    return false;
  }
  if (args.words.size() != 2) {
    status = usage_error(what, usage);
    return false;
  }
  in = args.words[0];
  out = args.words[1];
  // flag_set is true only when the optional flag was given.
  if (flag_set != nullptr) *flag_set = args.option(flag) != nullptr;
  return true;
}

// Each wave's data is freed before the rest of the song's contents.
void free_song(Song& song) {
  for (WaveEntry& w : song.waves) wave_free_data(w);
  song_free_contents(song);
}

}  // namespace

int cmd_decompile(int argc, char** argv, int first) {
  int status = EXIT_OK;
  std::string in, out;
  bool compact = false;
  if (!two_paths(argc, argv, first, USAGE_DECOMPILE, "decompile needs SONG and OUT.qevt", status, in, out,
                 "--compact", &compact)) {
    return status;
  }
  FileHead head;
  std::string error;
  // Probing the head first lets a record of another kind be reported by its kind's name instead of
  // as a failed load.
  if (!probe_file(in, head, error)) {
    report_file_error(in, error);
    return EXIT_FAILED;
  }
  if (head.kind != RecordKind::Song) {
    report_file_error(in, std::string("is an ") + record_kind_name(head.kind) + " record, not a song");
    return EXIT_FAILED;
  }
  auto song = std::make_unique<Song>();
  // A result of 0 from the loader is taken as rejection.
  if (song_load_path(in.c_str(), *song, nullptr) == 0) {
    report_file_error(in, "cannot load the song: the reader rejected its contents");
    return EXIT_FAILED;
  }
  const std::string text = compact ? song_text_write_compact(*song) : song_text_write(*song);
  // The text is its own string, so the song can be freed before the output is written.
  free_song(*song);
  // target_write_whole reports its own failures, so only the status is returned here.
  return target_write_whole(out, text.data(), text.size()) ? EXIT_OK : EXIT_FAILED;
}

int cmd_compile(int argc, char** argv, int first) {
  int status = EXIT_OK;
  std::string in, out;
  bool werror = false;
  if (!two_paths(argc, argv, first, USAGE_COMPILE, "compile needs IN.qevt and OUT.qev", status, in, out, "--werror",
                 &werror)) {
    return status;
  }
  // The reader reports what is wrong inside the text; a text that cannot be
  // opened at all is reported here, with the system's reason.
  errno = 0;
  // The file is opened only to check that it can be, and is closed at once; the text reader opens
  // it again by path.
  std::FILE* probe = std::fopen(in.c_str(), "rb");
  if (probe == nullptr) {
    report_file_error(in, "cannot open: " + sys::error_text(errno != 0 ? errno : ENOENT));
    return EXIT_FAILED;
  }
  std::fclose(probe);
  auto song = std::make_unique<Song>();
  std::vector<std::string> errors, warnings;
  const bool ok = song_text_read_path(in.c_str(), *song, errors, &warnings, werror);
  // Flushing standard output first keeps anything already printed there ahead of these messages
  // when both streams go to one place.
  std::fflush(stdout);
  // Warnings come out first, even when the read failed, and then the errors.
  for (const std::string& w : warnings) std::fprintf(stderr, "%s\n", w.c_str());
  if (!ok) {
    for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    return EXIT_FAILED;
  }
  const std::vector<uint8_t> bytes = song_write(*song);
  free_song(*song);
  // An empty result means song_write could not store the samples; the message names the input,
  // since no output exists yet.
  if (bytes.empty()) {
    report_file_error(in, "the song's samples cannot be stored");
    return EXIT_FAILED;
  }
  return target_write_whole(out, bytes.data(), bytes.size()) ? EXIT_OK : EXIT_FAILED;
}

}  // namespace qev
