// qev export-builtin: the song built into the programs, as a file.
#include <cerrno>
#include <cstdio>
#include <string>

#include "app/embedded_song.h"
#include "app/qev/cli.h"
#include "app/qev/load.h"
#include "app/qev/system.h"
#include "app/qev/target_file.h"

namespace qev {

// Writes the song compiled into the programs, byte for byte, to the path given on the command
// line; help is the only option.
const char* const USAGE_EXPORT =
    "Usage: qev export-builtin OUT.qev\n"
    "\n"
    "Writes the song built into qevplay and qev to OUT.qev, as the song\n"
    "container it is stored in.\n"
    "\n"
    "  -h, --help         show this text\n";

int cmd_export_builtin(int argc, char** argv, int first) {
  const ParsedArgs args = parse_args(argc, argv, first, {});
  if (args.help) {
    std::fputs(USAGE_EXPORT, stdout);
    return EXIT_OK;
  }
  if (!args.error.empty()) return usage_error(args.error, USAGE_EXPORT);
  // Exactly one word is required; usage_words returns a nonzero exit code to pass on, or zero to
  // carry on.
  if (int code = usage_words(args, 1, 1, "export-builtin needs OUT.qev", USAGE_EXPORT)) return code;
  const std::string& out_path = args.words[0];
  // The embedded bytes are written unchanged, without being parsed or checked first.
  return target_write_whole(out_path, embedded_song, embedded_song_size) ? EXIT_OK : EXIT_FAILED;
}

}  // namespace qev
