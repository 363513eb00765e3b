// songgen [--kind KIND] [--channels N] SEED OUT.qev: writes the generated
// song of that seed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/song.h"
#include "tools/songgen/generator.h"

namespace {

const char* const kUsage =
    "Usage: songgen SEED OUT.qev\n"
    "\n"
    "Writes the random, well-formed song that the test generator makes from\n"
    "SEED (a whole number, 0 to 18446744073709551615) to OUT.qev. The same\n"
    "seed always gives the same song. A file name that begins with '-'\n"
    "follows '--'.\n"
    "\n"
    "  --kind KIND     mixed (the default), or a dense song of every channel\n"
    "                  busy: sync-ring, gated-square, fm-wave, lfo-heavy,\n"
    "                  program-heavy, busy or multiplex-wave\n"
    "  --channels N    at most N channels (1 to 32, default 8); a dense song\n"
    "                  has exactly N\n"
    "  -h, --help      show this text\n";

// Prints the problem and a hint on stderr and returns 2, which keeps usage errors apart from the
// exit code 1 of a failed write.
int usage_error(const std::string& problem) {
  std::fprintf(stderr, "songgen: %s\nTry 'songgen --help'.\n", problem.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  qev::SongGenOptions options;
  bool only_words = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" has size 1 and so is taken as a word, not an option; after "--" every argument is
    // a word, even one beginning with '-'.
    if (!only_words && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--") {
        only_words = true;
        continue;
      }
      if (arg == "-h" || arg == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
      }
      if (arg == "--kind" || arg == "--channels") {
        if (i + 1 >= argc) return usage_error("'" + arg + "' needs a value");
        const std::string value = argv[++i];
        if (arg == "--kind") {
          bool known = false;
          // Compares the value against the name of each of the SONG_KIND_COUNT kinds; the kind is
          // known if any name matched.
          for (int32_t k = 0; k < qev::SONG_KIND_COUNT; ++k) {
            if (value == qev::songgen_kind_name(static_cast<qev::SongKind>(k))) {
              options.kind = static_cast<qev::SongKind>(k);
              known = true;
            }
          }
          if (!known) return usage_error("unknown kind '" + value + "'");
        } else {
          char* end = nullptr;
          const long n = std::strtol(value.c_str(), &end, 10);
          // The value must be nonempty and wholly numeric: "8x" leaves end on 'x' and is rejected.
          if (value.empty() || *end != '\0' || n < 1 || n > qev::MAX_CHANNELS) {
            return usage_error("--channels must be 1 to 32, not '" + value + "'");
          }
          options.max_channels = static_cast<int32_t>(n);
        }
        continue;
      }
      return usage_error("unknown option '" + arg + "'");
    }
    words.push_back(arg);
  }
  // Exactly two words must remain, SEED then OUT.qev.
  if (words.size() < 2) return usage_error(words.empty() ? "missing SEED and OUT.qev" : "missing OUT.qev");
  if (words.size() > 2) return usage_error("unexpected argument '" + words[2] + "'");
  const std::string& seed_text = words[0];
  char* end = nullptr;
  // Cleared first so that ERANGE below can only come from this strtoull.
  errno = 0;
  const unsigned long long seed = std::strtoull(seed_text.c_str(), &end, 10);
  // strtoull accepts leading spaces, '+' and '-', and "-1" would wrap to 18446744073709551615;
  // requiring a digit first rejects all three.
  if (seed_text.empty() || seed_text[0] < '0' || seed_text[0] > '9' || *end != '\0' || errno == ERANGE) {
    return usage_error("SEED must be a whole number, not '" + seed_text + "'");
  }
  qev::Song song;
  qev::songgen_make(song, seed, options);
  std::vector<uint8_t> bytes = qev::song_write(song);
  // Cleared so that the message reports an error set by fopen, fwrite or fclose, with EIO when
  // none of them set one.
  errno = 0;
  std::FILE* f = std::fopen(words[1].c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The file is closed whenever it was opened, and a failing fclose also fails the write, since it
  // may flush buffered bytes.
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "songgen: cannot write %s: %s\n", words[1].c_str(), std::strerror(errno != 0 ? errno : EIO));
    return 1;
  }
  return 0;
}
