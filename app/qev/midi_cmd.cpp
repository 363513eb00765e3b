// qev export-midi and qev import: songs to standard MIDI files and back.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/qev/cli.h"
#include "app/qev/load.h"
#include "app/qev/system.h"
#include "app/qev/target_file.h"
#include "format/midi_file.h"
#include "format/midi_import.h"
#include "format/song.h"
#include "format/song_text.h"
#include "format/wave.h"
#include "player/midi_export.h"
#include "player/player.h"
#include "player/song_notes.h"

namespace qev {

// Printed for -h and given to usage_error on bad arguments; the range of --rows-per-beat it states
// is the one number_option checks in cmd_export_midi.
const char* const USAGE_EXPORT_MIDI =
    "Usage: qev export-midi SONG OUT.mid [OPTIONS]\n"
    "\n"
    "Writes the notes of one pass through the song as a standard MIDI file\n"
    "(type 1): a tempo track, then one track per song channel. Each note\n"
    "starts and ends at the frame a render starts and ends it; instruments\n"
    "become programs and names, note volumes velocities; pattern note 48 is\n"
    "key 60.\n"
    "\n"
    "  --rows-per-beat N  rows in one beat of the file (1 to 64, default 4)\n"
    "  --sample-rate HZ   the render whose frames the times follow\n"
    "                     (8000 to 65535, default 44100)\n"
    "  -h, --help         show this text\n";

// The automatic --rows-per-beat it describes is asked for by passing 0, the value cmd_import keeps
// when the option is absent.
const char* const USAGE_IMPORT =
    "Usage: qev import IN.mid OUT.qev|OUT.qevt [OPTIONS]\n"
    "\n"
    "Builds a song from a standard MIDI file (type 0 or 1). Each MIDI\n"
    "channel's notes go onto song channels of their own, more than one where\n"
    "it plays chords; notes between rows move to the nearest row. The tempo\n"
    "map becomes the song's speed and tick rate, velocities the volume\n"
    "column. An OUT.qevt name writes the song as text.\n"
    "\n"
    "  --instruments SONG   take instruments, waves and effect buses from a\n"
    "                       song file or song text; a note plays the\n"
    "                       instrument of its program, or of its MIDI channel\n"
    "                       before any program change\n"
    "  --rows-per-beat N    rows in one beat (1 to 32; default: the first of\n"
    "                       4, 8, 3, 6, 12, 16 that puts every note on a row)\n"
    "  --rows-per-pattern N rows in each pattern (1 to 256, default 64)\n"
    "  -h, --help           show this text\n";

namespace {

// Checks the size first so that compare never starts before index 0: "a.qevt" against ".qevt"
// compares from index 1, while ".qev" against ".qevt" is false at once.
bool ends_with(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Frees each wave's data before the rest of the song. It is used for the songs this file builds
// itself; songs returned by load_song go through player_free_song instead.
void free_song(Song& song) {
  for (WaveEntry& w : song.waves) wave_free_data(w);
  song_free_contents(song);
}

// The whole file; false with the reason in error.
bool read_whole(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  // 64 << 20 is 67,108,864 bytes. The check runs after each chunk is appended, so a file of
  // exactly that size is accepted and the first chunk past it stops the read.
  constexpr size_t kMostBytes = size_t{64} << 20;
  // Cleared so that an fopen failure that sets no errno is reported as ENOENT rather than as a
  // value left over from an earlier call.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot open: " + sys::error_text(errno != 0 ? errno : ENOENT);
    return false;
  }
  bytes.clear();
  uint8_t chunk[65536];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (bytes.size() > kMostBytes) {
      std::fclose(f);
      error = "larger than 64 MiB: not a MIDI file this tool reads";
      return false;
    }
  }
  const bool failed = std::ferror(f) != 0;
  // Taken before fclose, which may change errno; a read error that set none is reported as EIO.
  const int read_errno = errno;
  std::fclose(f);
  if (failed) {
    error = "cannot read: " + sys::error_text(read_errno != 0 ? read_errno : EIO);
    return false;
  }
  return true;
}

// An absent option leaves value at its default and succeeds. A malformed or out-of-range one
// stores usage_error's code in status and returns false, so callers chain calls with || and return
// status; "--rows-per-beat 0" reports "takes a number from 1 to 64, not '0'".
bool number_option(const ParsedArgs& args, const char* name, uint64_t low, uint64_t high, uint64_t& value,
                   const char* usage, int& status) {
  const std::string* text = args.option(name);
  if (text == nullptr) return true;
  const auto n = parse_number(*text, low, high);
  if (!n) {
    status = usage_error(std::string(name) + " takes a number from " + std::to_string(low) + " to " +
                             std::to_string(high) + ", not '" + *text + "'",
                         usage);
    return false;
  }
  value = *n;
  return true;
}

}  // namespace

int cmd_export_midi(int argc, char** argv, int first) {
  // The second member of each pair says that the option takes a value.
  const ParsedArgs args = parse_args(argc, argv, first, {{"--rows-per-beat", true}, {"--sample-rate", true}});
  if (args.help) {
    std::fputs(USAGE_EXPORT_MIDI, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_EXPORT_MIDI);
  // Exactly two words, SONG and OUT.mid; any other count returns usage_error's nonzero code.
  if (int code = usage_words(args, 2, 2, "export-midi needs SONG and OUT.mid", USAGE_EXPORT_MIDI)) return code;
  int status = EXIT_OK;
  uint64_t rows_per_beat = 4, sample_rate = 44100;
  // The || chain stops at the first bad option, so at most one usage error is printed.
  if (!number_option(args, "--rows-per-beat", 1, 64, rows_per_beat, USAGE_EXPORT_MIDI, status) ||
      !number_option(args, "--sample-rate", PLAYER_MIN_RATE, PLAYER_MAX_RATE, sample_rate, USAGE_EXPORT_MIDI, status)) {
    return status;
  }
  const std::string& in = args.words[0];
  std::string error;
  Song* song = load_song(in, error);
  if (song == nullptr) {
    report_file_error(in, error);
    return EXIT_FAILED;
  }
  SongNoteWalk walk;
  // A song that never reaches its end has no length to write. The song is freed on this path too,
  // before the error is reported.
  const bool ends = song_notes_walk(*song, static_cast<uint32_t>(sample_rate), walk);
  if (!ends) {
    player_free_song(song);
    report_file_error(in, "the song never comes to its end, so it has no length to write");
    return EXIT_FAILED;
  }
  MidiExportOptions options;
  options.sample_rate = static_cast<uint32_t>(sample_rate);
  options.rows_per_beat = static_cast<int32_t>(rows_per_beat);
  MidiExportReport report;
  const MidiFile file = midi_from_song(*song, walk, options, report);
  // After midi_from_song the song is no longer needed; everything below uses only file and report.
  player_free_song(song);
  const std::vector<uint8_t> bytes = midi_write(file);
  // On failure this returns EXIT_FAILED without printing any message of its own here.
  if (!target_write_whole(args.words[1], bytes.data(), bytes.size())) return EXIT_FAILED;
  std::printf("%llu notes, %u ticks per beat, %llu tempo changes, %.3f s\n",
              static_cast<unsigned long long>(report.notes), report.ticks_per_beat,
              static_cast<unsigned long long>(report.tempo_changes), double(report.frames) / double(sample_rate));
  if (report.out_of_range > 0) {
    std::printf("left out: %llu notes above the highest MIDI key\n",
                static_cast<unsigned long long>(report.out_of_range));
  }
  return EXIT_OK;
}

int cmd_import(int argc, char** argv, int first) {
  const ParsedArgs args = parse_args(
      argc, argv, first, {{"--instruments", true}, {"--rows-per-beat", true}, {"--rows-per-pattern", true}});
  if (args.help) {
    std::fputs(USAGE_IMPORT, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_IMPORT);
  if (int code = usage_words(args, 2, 2, "import needs IN.mid and OUT.qev", USAGE_IMPORT)) return code;
  int status = EXIT_OK;
  // Absent options keep these values: 0 rows per beat, which cmd_import passes on unchanged, and
  // 64 rows per pattern.
  uint64_t rows_per_beat = 0, rows_per_pattern = 64;
  if (!number_option(args, "--rows-per-beat", 1, 32, rows_per_beat, USAGE_IMPORT, status) ||
      !number_option(args, "--rows-per-pattern", 1, 256, rows_per_pattern, USAGE_IMPORT, status)) {
    return status;
  }
  const std::string& in = args.words[0];
  const std::string& out = args.words[1];

  std::vector<uint8_t> bytes;
  std::string error;
  MidiFile file;
  // midi_read runs only when the whole file was read. Either failure is reported against the input
  // path.
  if (!read_whole(in, bytes, error) || !midi_read(bytes.data(), bytes.size(), file, error)) {
    report_file_error(in, error);
    return EXIT_FAILED;
  }

  // The song that lends its instruments: a song file or song text.
  std::unique_ptr<Song> lender;
  if (const std::string* from = args.option("--instruments")) {
    // The extension decides the reader: a name ending ".qevt" is parsed as song text, and any
    // other name goes to load_song.
    lender = std::make_unique<Song>();
    if (ends_with(*from, ".qevt")) {
      std::vector<std::string> errors;
      if (!song_text_read_path(from->c_str(), *lender, errors)) {
        // Standard output is flushed first so that anything already printed comes out before these
        // errors on standard error.
        std::fflush(stdout);
        for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
        return EXIT_FAILED;
      }
    } else {
      Song* loaded = load_song(*from, error);
      if (loaded == nullptr) {
        report_file_error(*from, error);
        return EXIT_FAILED;
      }
      *lender = std::move(*loaded);
      player_free_song(loaded);
    }
  }

  MidiImportOptions options;
  options.rows_per_beat = static_cast<int32_t>(rows_per_beat);
  options.rows_per_pattern = static_cast<int32_t>(rows_per_pattern);
  auto song = std::make_unique<Song>();
  MidiImportReport report;
  const bool built = midi_to_song(file, lender.get(), options, *song, report, error);
  // The lender is freed whether or not the import succeeded, before either path returns.
  if (lender) free_song(*lender);
  if (!built) {
    report_file_error(in, error);
    return EXIT_FAILED;
  }
  bool written = false;
  if (ends_with(out, ".qevt")) {
    const std::string text = song_text_write(*song);
    written = target_write_whole(out, text.data(), text.size());
  } else {
    const std::vector<uint8_t> image = song_write(*song);
    // An empty image means song_write could not store the samples; the imported song is freed
    // before the error is reported.
    if (image.empty()) {
      free_song(*song);
      report_file_error(out, "the song's samples cannot be stored");
      return EXIT_FAILED;
    }
    written = target_write_whole(out, image.data(), image.size());
  }
  free_song(*song);
  if (!written) return EXIT_FAILED;

  std::printf("%llu notes on %d channels, %d rows per beat, speed %u\n", static_cast<unsigned long long>(report.notes),
              report.channels, report.rows_per_beat, report.speed);
  for (const MidiImportTempo& t : report.tempos) {
    // An error of 0 means the tick rate reproduces the tempo exactly. 60e6 / us_per_beat turns
    // microseconds per beat into beats per minute, so 500000 prints 120.000.
    if (t.error_percent == 0) {
      std::printf("row %u: %.3f beats per minute as tick rate %u, exact\n", t.row, 60e6 / t.us_per_beat, t.rate);
    } else {
      std::printf("row %u: %.3f beats per minute as tick rate %u, nearest (rows %.3f%% off)\n", t.row,
                  60e6 / t.us_per_beat, t.rate, t.error_percent);
    }
  }
  // Prints a line only for a nonzero count, so a clean import prints only the summary and the
  // tempo lines.
  const auto say = [](uint64_t count, const char* what) {
    if (count > 0) std::printf("%llu %s\n", static_cast<unsigned long long>(count), what);
  };
  say(report.moved, "notes between rows moved to the nearest row");
  say(report.no_channel, "notes left out: all 32 song channels were busy");
  say(report.out_of_range, "notes left out: below the lowest pattern note or past the last row");
  say(report.missing_instrument, "notes whose instrument the song lacks play the instrument counted round");
  say(report.slides, "slides written for pitch bends");
  say(report.bends_inexact, "bends reached by a slide to the nearest step only");
  say(report.bends_left_out, "bend changes left out: the row's command was taken, or a slide of one row is too small");
  return EXIT_OK;
}

}  // namespace qev
