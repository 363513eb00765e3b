// qev info: what a song, instrument or effect-settings file holds, as text
// or as one JSON object.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/qev/cli.h"
#include "app/qev/describe.h"
#include "app/qev/load.h"
#include "app/qev/pattern_text.h"
#include "app/qev/system.h"
#include "app/qev/timing.h"
#include "app/qev/value.h"
#include "format/fx_settings.h"
#include "format/instrument.h"
#include "format/wave.h"
#include "player/player.h"
#include "player/song_timing.h"

namespace qev {

// Reports on song, instrument and effect-settings files in one of four modes: plain text, a JSON
// list, pattern dumps, or a table with one line per file. cmd_info checks the options, then either
// builds TableRow values through table_row and prints them with table_text, or walks the files
// once, probing each head with probe_file and turning the file into a Value tree through
// describe_file (or into pattern text). Each file is handled on its own: a failure is reported,
// sets exit status 1, and the remaining files still run. Load warnings go to standard error for
// each file that loads, and in JSON mode are also kept in its object.
const char* const USAGE_INFO =
    "Usage: qev info FILE... [--json | --patterns | --table [--sort KEY]]\n"
    "\n"
    "Describes a song (\"qev!song\"), an instrument (\"qev!inst\") or an\n"
    "effect-settings record (\"qev!efex\"): for a song its title, version,\n"
    "channels, instruments and what they use, patterns, length, loop point,\n"
    "speeds, rate, flags, estimated and exact play time, wave entries and\n"
    "effect buses. FILE '-' (or /dev/stdin) is read from standard input.\n"
    "Several files are described one after another; a file that cannot be\n"
    "read is reported and the others still described, with exit status 1. A\n"
    "file that ends early or runs on after its end is described with a\n"
    "warning on standard error.\n"
    "\n"
    "  --json             print a JSON list with one object per file; a file\n"
    "                     that cannot be read is an object with its \"file\"\n"
    "                     and \"error\"; name bytes that are not UTF-8 are\n"
    "                     read as Latin-1\n"
    "  --patterns         print a song's patterns instead, row by row: note\n"
    "                     (--- none, === release), instrument (.. none),\n"
    "                     volume (.. none) and command word (.... none), in hex\n"
    "  -t, --table        one line per song: file, title, channels, rows,\n"
    "                     exact time (one pass at 44,100 Hz), loop point (-\n"
    "                     for none), version and the number of warnings\n"
    "  --sort KEY         order the table by file, title, channels, rows,\n"
    "                     time or version (default: as given)\n"
    "  -h, --help         show this text\n";

namespace {

// Fills out with the file's name followed by the members for its kind, using the kind probe_file
// already found, and returns false with the reason in error when loading fails. Song members are
// appended from describe_song's object, so "file" stays first. Warnings are left in report for the
// caller to print.
bool describe_file(const std::string& path, const FileHead& head, Value& out, std::string& error,
                   LoadReport& report) {
  out = Value::object();
  out.add("file", Value::of_text(path));
  switch (head.kind) {
    case RecordKind::Song: {
      Song* song = load_song(path, error, &report);
      if (song == nullptr) return false;
      // The estimate is taken over song->song_length; a negative result means no estimate, as
      // describe_song reads it.
      const int64_t ms = song_estimate_ms(*song, song->song_length);
      Value details = describe_song(*song, head.version, ms);
      for (auto& m : details.members) out.add(m.first, std::move(m.second));
      // The song is freed once its description has been built.
      player_free_song(song);
      return true;
    }
    case RecordKind::Instrument: {
      // The record's own wave entries land in a table of their own.
      auto waves = std::make_unique<WaveEntry[]>(MAX_WAVES);
      // Each of the MAX_WAVES entries is first set to hold no data, as load_song does for a song,
      // so entries the record leaves alone describe as empty.
      for (int i = 0; i < MAX_WAVES; ++i) wave_set_data(waves[i], nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
      Instrument inst{};
      ByteStream* stream = open_input(path, error);
      if (stream == nullptr) return false;
      // A return of 0 means the reader refused the record; the stream is closed either way before
      // that is checked.
      const int loaded = inst_read_record(stream, inst, waves.get(), &report);
      stream_close(stream);
      if (loaded == 0) {
        error = "cannot load the instrument: the reader rejected its contents";
        return false;
      }
      // No names go with an instrument's own waves, so describe_waves lists only the entries that
      // hold samples.
      const WaveTable table{waves.get(), nullptr, 0};
      out.add("kind", Value::of_text("instrument"));
      out.add("version", Value::of_int(head.version));
      out.add("instrument", describe_instrument(inst, table));
      out.add("waves", describe_waves(table));
      return true;
    }
    case RecordKind::FxSettings: {
      // Zero-initialised, so fields the reader does not set read as zero.
      FxSettings fx{};
      ByteStream* stream = open_input(path, error);
      if (stream == nullptr) return false;
      const int loaded = fx_settings_read_record(stream, fx, &report);
      stream_close(stream);
      if (loaded == 0) {
        error = "cannot load the effect settings: the reader rejected its contents";
        return false;
      }
      out.add("kind", Value::of_text("effect-settings"));
      out.add("version", Value::of_int(head.version));
      Value details = describe_fx_settings(fx);
      for (auto& m : details.members) out.add(m.first, std::move(m.second));
      return true;
    }
  }
  // Reached only for a kind outside the three, with error left as it was.
  return false;
}

// One object per warning: kind "ends-early" for a file cut short and "trailing-bytes" for every
// other problem, which also carries its byte count; text is the same wording report_load_warnings
// prints.
Value describe_warnings(const LoadReport& report) {
  Value list = Value::list();
  for (const LoadWarning& w : report.warnings) {
    Value& item = list.push(Value::object());
    const bool early = w.problem == LoadProblem::EndsEarly;
    item.add("kind", Value::of_text(early ? "ends-early" : "trailing-bytes"));
    item.add("text", Value::of_text(load_warning_text(w)));
    if (!early) item.add("bytes", Value::of_int(static_cast<int64_t>(w.byte_count)));
  }
  return list;
}

}  // namespace

namespace {

// One line of the table.
struct TableRow {
  std::string file;
  std::string title;  // escaped for the terminal
  // -1 marks a value that was not filled in; number_or prints it as "-".
  int64_t channels = -1;
  int64_t rows = -1;
  int64_t time_ms = -1;  // -1: never ends
  int64_t loop = -1;     // -1: no loop
  int64_t version = -1;
  // Count of load warnings, which table_row also prints to standard error.
  size_t warnings = 0;
  std::string kind;  // for records that are not songs
};

// Probes the head first, so a file that is not a song still gets a row with its kind and version
// without being loaded. For a song, it fills the title, channel count, row count, loop point and
// exact time, prints the load warnings and frees the song. Returns false with the reason in error
// when probing or loading fails.
bool table_row(const std::string& path, TableRow& row, std::string& error) {
  FileHead head;
  if (!probe_file(path, head, error)) return false;
  row.file = path;
  row.version = head.version;
  if (head.kind != RecordKind::Song) {
    row.kind = record_kind_name(head.kind);
    return true;
  }
  LoadReport report;
  Song* song = load_song(path, error, &report);
  if (song == nullptr) return false;
  // The title is cut at its first zero byte or at TITLE_SIZE, whichever comes first, then escaped
  // so that control bytes cannot break the table line.
  text_append_escaped(row.title, std::string_view(song->title.data(), strnlen(song->title.data(), TITLE_SIZE)));
  row.channels = song->channel_count;
  row.rows = player_song_length(song);
  // The loop column is filled only when looping is on and the loop point lies before the last row:
  // with 64 rows, a loop point of 10 is shown and one of 63 is not. With 0 rows, last is -1 and no
  // loop point qualifies.
  const int32_t last = static_cast<int32_t>(row.rows) - 1;
  if ((song->flags & SONG_NO_LOOP) == 0 && static_cast<int32_t>(song->loop_point) < last) row.loop = song->loop_point;
  SongFrames t;
  // One pass at 44,100 frames a second is converted to whole milliseconds, rounding down, so
  // 88,200 frames give 2,000 ms. When song_timing fails the row keeps -1 and prints as never.
  if (song_timing(*song, 44100, 0, t)) row.time_ms = static_cast<int64_t>(t.pass_frames * 1000 / 44100);
  row.warnings = report.warnings.size();
  // Printed here because the table branch in cmd_info does not print warnings itself.
  report_load_warnings(path, report);
  player_free_song(song);
  return true;
}

// Pads or cuts text to width display columns (counting UTF-8 lead bytes).
std::string fit(const std::string& text, size_t width, bool right = false) {
  // Columns are counted by bytes that are not UTF-8 continuation bytes (10xxxxxx), so a multibyte
  // character counts once. cut becomes the byte offset where column width+1 would begin, or stays
  // at the end when the text fits.
  size_t columns = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (columns == width) {
      cut = i;
      break;
    }
    ++columns;
  }
  std::string out = text.substr(0, cut);
  // When text was cut, its last whole character (lead byte plus continuations) is dropped in
  // favour of "~" and the width is kept: fit("abcdef", 4) gives "abc~", and fit("ab", 4, true)
  // gives "  ab".
  if (cut < text.size() && width > 0) {
    // The last column shows that something was cut.
    size_t back = out.size();
    while (back > 0 && (static_cast<uint8_t>(out[back - 1]) & 0xC0) == 0x80) --back;
    out.resize(back > 0 ? back - 1 : 0);
    out += "~";
  }
  // For a cut text the counted columns equal width, so no padding is added.
  const std::string pad(width > columns ? width - columns : 0, ' ');
  return right ? pad + out : out + pad;
}

// Negative values mean absent and print as the none text.
std::string number_or(int64_t v, const char* none) { return v < 0 ? none : std::to_string(v); }

std::string table_text(const std::vector<TableRow>& rows) {
  // The minimum widths match the header words FILE and TITLE. Each width grows to the longest
  // escaped file name or title, counted in bytes, capped at 40 and 32 so that one long name cannot
  // widen every line.
  size_t file_width = 4, title_width = 5;
  for (const TableRow& r : rows) {
    std::string shown;
    text_append_escaped(shown, r.file);
    file_width = std::max(file_width, std::min<size_t>(shown.size(), 40));
    title_width = std::max(title_width, std::min<size_t>(r.title.size(), 32));
  }
  std::string out = fit("FILE", file_width) + "  " + fit("TITLE", title_width) +
                    "  CH  ROWS       TIME   LOOP  VER  WARN\n";
  for (const TableRow& r : rows) {
    std::string shown;
    text_append_escaped(shown, r.file);
    // A record that is not a song gets only its name and a note of kind and version in place of
    // the song columns.
    if (!r.kind.empty()) {
      out += fit(shown, file_width) + "  (" + r.kind + " record, version " + std::to_string(r.version) + ")\n";
      continue;
    }
    // The fixed widths of the numeric columns line up under the header text; a value wider than
    // its column is cut with "~" by fit.
    out += fit(shown, file_width) + "  " + fit(r.title, title_width) + "  " + fit(number_or(r.channels, "-"), 2, true) +
           "  " + fit(number_or(r.rows, "-"), 4, true) + "  " +
           fit(r.time_ms < 0 ? "never" : format_duration(r.time_ms, true), 9, true) + "  " +
           fit(number_or(r.loop, "-"), 5, true) + "  " + fit(std::to_string(r.version), 3, true) + "  " +
           fit(std::to_string(r.warnings), 4, true) + "\n";
  }
  return out;
}

}  // namespace

// Parses the options, rejects combinations that conflict, and runs either the table mode or the
// per-file loop. Returns EXIT_FAILED when any file failed or standard output could not be written,
// else EXIT_OK.
int cmd_info(int argc, char** argv, int first) {
  const ParsedArgs args = parse_args(argc, argv, first,
                                     {{"--json", false},
                                      {"--patterns", false},
                                      {"--table", false},
                                      {"-t", false},
                                      {"--sort", true}});
  if (args.help) {
    std::fputs(USAGE_INFO, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_INFO);
  // Any number of files, from one upward.
  if (int code = usage_words(args, 1, SIZE_MAX, "info needs a FILE", USAGE_INFO)) return code;
  const bool json = args.option("--json") != nullptr;
  const bool patterns = args.option("--patterns") != nullptr;
  const bool table = args.option("--table") != nullptr || args.option("-t") != nullptr;
  // The three modes exclude one another; summing the set flags catches any two at once.
  if (static_cast<int>(json) + static_cast<int>(patterns) + static_cast<int>(table) > 1) {
    return usage_error("--json, --patterns and --table do not go together", USAGE_INFO);
  }
  const std::string* sort = args.option("--sort");
  static const char* const kSortKeys[] = {"file", "title", "channels", "rows", "time", "version"};
  if (sort != nullptr) {
    // Using --sort without --table, or with a key outside kSortKeys, is a usage error caught
    // before any file is read.
    if (!table) return usage_error("--sort orders the --table", USAGE_INFO);
    if (std::find(std::begin(kSortKeys), std::end(kSortKeys), *sort) == std::end(kSortKeys)) {
      return usage_error("--sort must be file, title, channels, rows, time or version", USAGE_INFO);
    }
  }
  // With several files, --patterns puts each file's name before its dump.
  const bool several = args.words.size() > 1;

  int code = EXIT_OK;
  if (table) {
    std::vector<TableRow> rows;
    for (const std::string& path : args.words) {
      TableRow row;
      std::string error;
      if (!table_row(path, row, error)) {
        report_file_error(path, error);
        code = EXIT_FAILED;
        continue;
      }
      rows.push_back(std::move(row));
    }
    if (sort != nullptr) {
      const std::string key = *sort;
      // stable_sort keeps files with equal keys in the order they were given.
      std::stable_sort(rows.begin(), rows.end(), [&key](const TableRow& a, const TableRow& b) {
        // Titles compare as escaped bytes; channels, rows and version compare as numbers, so a -1
        // sorts first.
        if (key == "file") return a.file < b.file;
        if (key == "title") return a.title < b.title;
        if (key == "channels") return a.channels < b.channels;
        if (key == "rows") return a.rows < b.rows;
        if (key == "version") return a.version < b.version;
        // Songs that never end go last.
        const uint64_t ta = static_cast<uint64_t>(a.time_ms), tb = static_cast<uint64_t>(b.time_ms);
        // The cast turns -1 into the largest uint64_t, which is what places those rows after every
        // real time.
        return ta < tb;
      });
    }
    const std::string text = table_text(rows);
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  bool first_out = true;
  if (json) std::fputs("[\n", stdout);
  // In table mode the loop runs over an empty list, so only the table is printed.
  for (const std::string& path : table ? std::vector<std::string>{} : args.words) {
    FileHead head;
    std::string error;
    Value doc;
    LoadReport report;
    std::string text;
    if (patterns) {
      // Both the probe and the load must succeed; load_song reports a record of another kind as
      // not a song.
      Song* song = probe_file(path, head, error) ? load_song(path, error, &report) : nullptr;
      if (song == nullptr && error.empty()) error = "is not a song";
      if (song != nullptr) {
        text = (several ? "file: " + path + "\n" : std::string()) + patterns_text(*song);
        player_free_song(song);
      }
    } else if (probe_file(path, head, error) && describe_file(path, head, doc, error, report)) {
      if (json) doc.add("warnings", describe_warnings(report));
      text = json ? value_to_json(doc) : value_to_text(doc);
    }
    // A failed file is reported on standard error and sets the exit status. In text and pattern
    // modes nothing more is printed for it, so no blank separator is spent on it.
    if (!error.empty()) {
      report_file_error(path, error);
      code = EXIT_FAILED;
      if (!json) continue;
      // In the list, a file that failed is an entry of its own.
      Value failed = Value::object();
      failed.add("file", Value::of_text(path));
      failed.add("error", Value::of_text(error));
      text = value_to_json(failed);
    } else {
      // Load warnings are printed only for files that succeeded.
      report_load_warnings(path, report);
    }
    // Several descriptions: a blank line between texts, commas in the list.
    if (!first_out) text = (json ? ",\n" : "\n") + text;
    first_out = false;
    // JSON texts lose their final newline so that the ",\n" separator and the closing "\n]\n"
    // place each comma and bracket: two files print "[\n", A, ",\n", B, "\n]\n".
    if (json && !text.empty() && text.back() == '\n') text.pop_back();
    errno = 0;
    // A short write stops the loop; the failure is reported once, by the check after the list is
    // closed.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) break;
  }
  // With no entry written the list closes as "[\n]\n"; otherwise the newline the last entry lost
  // comes first.
  if (json) std::fputs(first_out ? "]\n" : "\n]\n", stdout);
  errno = 0;
  // fflush pushes out whatever is still buffered, and ferror also catches any earlier failed
  // write; EIO is reported when errno holds no code.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    report_error("cannot write the description: " + sys::error_text(errno != 0 ? errno : EIO));
    return EXIT_FAILED;
  }
  return code;
}

}  // namespace qev
