// qev info: what a song, instrument or effect-settings file holds, as text
// or as one JSON object.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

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

namespace qev {

const char* const USAGE_INFO =
    "Usage: qev info FILE... [--json | --patterns]\n"
    "\n"
    "Describes a song (\"qev!song\"), an instrument (\"qev!inst\") or an\n"
    "effect-settings record (\"qev!efex\"): for a song its title, version,\n"
    "channels, instruments and what they use, patterns, length, loop point,\n"
    "speeds, rate, flags, estimated and exact play time, wave entries and\n"
    "effect buses.\n"
    "Several files are described one after another (with --json, as a list);\n"
    "a file that cannot be read is reported and the others still described,\n"
    "with exit status 1. A file that ends early or runs on after its end is\n"
    "described with a warning on standard error.\n"
    "\n"
    "  --json             print each description as one JSON object; name\n"
    "                     bytes that are not UTF-8 are read as Latin-1\n"
    "  --patterns         print a song's patterns instead, row by row: note\n"
    "                     (--- none, === release), instrument (.. none),\n"
    "                     volume (.. none) and command word (.... none), in hex\n"
    "  -h, --help         show this text\n";

namespace {

bool describe_file(const std::string& path, const FileHead& head, Value& out, std::string& error,
                   LoadReport& report) {
  out = Value::object();
  out.add("file", Value::of_text(path));
  switch (head.kind) {
    case RecordKind::Song: {
      Song* song = load_song(path, error, &report);
      if (song == nullptr) return false;
      const int64_t ms = song_estimate_ms(*song, song->song_length);
      Value details = describe_song(*song, head.version, ms);
      for (auto& m : details.members) out.add(m.first, std::move(m.second));
      player_free_song(song);
      return true;
    }
    case RecordKind::Instrument: {
      // The record's own wave entries land in a table of their own.
      auto waves = std::make_unique<WaveEntry[]>(MAX_WAVES);
      for (int i = 0; i < MAX_WAVES; ++i) wave_set_data(waves[i], nullptr, 0, WAVE_FMT_S16, 1, 1, 1);
      Instrument inst{};
      if (inst_load_path(path.c_str(), inst, waves.get(), &report) == 0) {
        error = "cannot load the instrument: the reader rejected its contents";
        return false;
      }
      const WaveTable table{waves.get(), nullptr, 0};
      out.add("kind", Value::of_text("instrument"));
      out.add("version", Value::of_int(head.version));
      out.add("instrument", describe_instrument(inst, table));
      out.add("waves", describe_waves(table));
      return true;
    }
    case RecordKind::FxSettings: {
      FxSettings fx{};
      if (fx_settings_load_path(path.c_str(), fx, &report) == 0) {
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
  return false;
}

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

int cmd_info(int argc, char** argv, int first) {
  const ParsedArgs args = parse_args(argc, argv, first, {{"--json", false}, {"--patterns", false}});
  if (args.help) {
    std::fputs(USAGE_INFO, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_INFO);
  if (int code = usage_words(args, 1, SIZE_MAX, "info needs a FILE", USAGE_INFO)) return code;
  const bool json = args.option("--json") != nullptr;
  const bool patterns = args.option("--patterns") != nullptr;
  if (json && patterns) return usage_error("--json and --patterns do not go together", USAGE_INFO);
  const bool several = args.words.size() > 1;

  int code = EXIT_OK;
  bool first_out = true;
  if (json && several) std::fputs("[\n", stdout);
  for (const std::string& path : args.words) {
    FileHead head;
    std::string error;
    Value doc;
    LoadReport report;
    std::string text;
    if (patterns) {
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
    if (!error.empty()) {
      report_file_error(path, error);
      code = EXIT_FAILED;
      continue;
    }
    report_load_warnings(path, report);
    // Several descriptions: a blank line between texts, commas in the list.
    if (!first_out) text = (json ? ",\n" : "\n") + text;
    first_out = false;
    if (json && several) {
      if (!text.empty() && text.back() == '\n') text.pop_back();
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) break;
  }
  if (json && several) std::fputs(first_out ? "]\n" : "\n]\n", stdout);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    report_error("cannot write the description: " + sys::error_text(errno != 0 ? errno : EIO));
    return EXIT_FAILED;
  }
  return code;
}

}  // namespace qev
