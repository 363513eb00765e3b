// qev info: what a song, instrument or effect-settings file holds, as text
// or as one JSON object.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "app/qev/cli.h"
#include "app/qev/describe.h"
#include "app/qev/load.h"
#include "app/qev/system.h"
#include "app/qev/timing.h"
#include "app/qev/value.h"
#include "format/fx_settings.h"
#include "format/instrument.h"
#include "format/wave.h"
#include "player/player.h"

namespace qev {

const char* const USAGE_INFO =
    "Usage: qev info FILE [--json]\n"
    "\n"
    "Describes a song (\"qev!song\"), an instrument (\"qev!inst\") or an\n"
    "effect-settings record (\"qev!efex\"): for a song its title, version,\n"
    "channels, instruments and what they use, patterns, length, loop point,\n"
    "speeds, rate, flags, estimated and exact play time, wave entries and\n"
    "effect buses.\n"
    "\n"
    "  --json             print the same as one JSON object; name bytes that\n"
    "                     are not UTF-8 are read as Latin-1\n"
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
  const ParsedArgs args = parse_args(argc, argv, first, {{"--json", false}});
  if (args.help) {
    std::fputs(USAGE_INFO, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_INFO);
  if (args.words.size() != 1) return usage_error("info needs one FILE", USAGE_INFO);
  const bool json = args.option("--json") != nullptr;
  const std::string& path = args.words[0];

  FileHead head;
  std::string error;
  Value doc;
  LoadReport report;
  if (!probe_file(path, head, error) || !describe_file(path, head, doc, error, report)) {
    report_file_error(path, error);
    return EXIT_FAILED;
  }
  report_load_warnings(path, report);
  if (json) doc.add("warnings", describe_warnings(report));
  const std::string text = json ? value_to_json(doc) : value_to_text(doc);
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  if (std::fflush(stdout) != 0 || !written) {
    report_error("cannot write the description: " + sys::error_text(errno != 0 ? errno : EIO));
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

}  // namespace qev
