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
  if (int code = usage_words(args, 1, 1, "export-builtin needs OUT.qev", USAGE_EXPORT)) return code;
  const std::string& out_path = args.words[0];

  TargetFile target;
  std::string error;
  if (!target_begin(target, out_path, error)) {
    report_file_error(out_path, error);
    return EXIT_FAILED;
  }
  errno = 0;
  std::FILE* f = std::fopen(target.write_path.c_str(), "wb");
  bool ok = f != nullptr;
  const char* what = "cannot create: ";
  if (ok) {
    what = "cannot write: ";
    ok = std::fwrite(embedded_song, 1, embedded_song_size, f) == embedded_song_size;
    // A full disk often shows only when the buffered bytes are flushed.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
  }
  if (!ok) {
    const int e = errno != 0 ? errno : EIO;
    target_abandon(target);
    report_file_error(out_path, what + sys::error_text(e));
    return EXIT_FAILED;
  }
  if (!target_commit(target, error)) {
    report_file_error(out_path, error);
    return EXIT_FAILED;
  }
  return EXIT_OK;
}

}  // namespace qev
