// qev: inspects, renders and plays song files.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/qev/cli.h"
#include "app/version.h"

namespace qev {

// Printed to standard output for -h or --help as the first word, and passed to usage_error when no
// command is given or the first word names none of the commands below.
const char* const USAGE_MAIN =
    "Usage: qev COMMAND [ARGUMENTS]\n"
    "\n"
    "Inspects, renders and plays song files (\"qev!song\", versions 0 to 27).\n"
    "\n"
    "Commands:\n"
    "  render SONG OUT.wav | SONG... [-o DIR|FILE|-] [OPTIONS]\n"
    "                     render songs into WAV, FLAC, Ogg, Opus, MP3 or raw files\n"
    "  play SONG... [OPTIONS]\n"
    "                     play songs through the sound device\n"
    "  info FILE... [--json | --patterns]\n"
    "                     describe songs, instruments or effect settings\n"
    "  export-builtin OUT.qev\n"
    "                     write the built-in song to a file\n"
    "  decompile SONG OUT.qevt\n"
    "                     write a song as editable text\n"
    "  compile IN.qevt OUT.qev\n"
    "                     build a song file from its text\n"
    "  export-midi SONG OUT.mid\n"
    "                     write a song's notes as a MIDI file\n"
    "  import IN.mid OUT.qev|OUT.qevt [--instruments SONG]\n"
    "                     build a song from a MIDI file\n"
    "  reference [TOPIC]  what every field and command of the song text does\n"
    "  watch SONG.qevt [--render OUT.wav]\n"
    "                     play a song text, reloading it at each save\n"
    "\n"
    "Options:\n"
    "  -h, --help         show this text; after a command, that command's help\n"
    "  --version          show the version\n"
    "\n"
    "Exit status: 0 on success, 1 when a file or the sound device fails,\n"
    "2 on wrong usage.\n";

}  // namespace qev

using namespace qev;

// Dispatches on the first word alone; every handler gets argc, argv and 2, the index of its own
// first argument, so that -h, --help or --version after a command go to that command and not to
// this check.
int main(int argc, char** argv) {
  // With only the program name there is nothing to dispatch on, so the main usage text goes with
  // the error.
  if (argc < 2) return usage_error("no command given", USAGE_MAIN);
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    std::fputs(USAGE_MAIN, stdout);
    return EXIT_OK;
  }
  // Only as the first word: the text is "qev " followed by QEV_VERSION from app/version.h.
  if (command == "--version") {
    std::printf("qev %s\n", QEV_VERSION);
    return EXIT_OK;
  }
  // Each handler's return value becomes the exit status unchanged.
  if (command == "render") return cmd_render(argc, argv, 2);
  if (command == "play") return cmd_play(argc, argv, 2);
  if (command == "info") return cmd_info(argc, argv, 2);
  if (command == "export-builtin") return cmd_export_builtin(argc, argv, 2);
  if (command == "decompile") return cmd_decompile(argc, argv, 2);
  if (command == "compile") return cmd_compile(argc, argv, 2);
  if (command == "export-midi") return cmd_export_midi(argc, argv, 2);
  if (command == "import") return cmd_import(argc, argv, 2);
  if (command == "reference") return cmd_reference(argc, argv, 2);
  if (command == "watch") return cmd_watch(argc, argv, 2);
  // Any other first word, including an option not handled above, is quoted back: "qev rendr"
  // reports "unknown command 'rendr'".
  return usage_error("unknown command '" + command + "'", USAGE_MAIN);
}
