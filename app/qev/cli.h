// The command line of the qev tool: one subcommand, its words and options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qev {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

struct OptionDef {
  const char* name;  // with its leading dashes, e.g. "--max-blocks"
  bool takes_value;
};

struct ParsedArgs {
  std::vector<std::string> words;
  std::vector<std::pair<std::string, std::string>> options;  // name, value
  bool help = false;
  std::string error;  // non-empty when the line is wrong

  const std::string* option(const char* name) const;
};

// Parses the arguments after the subcommand. "--name value" and
// "--name=value" both work; "--" makes every later argument a word, so that
// any path can be given.
ParsedArgs parse_args(int argc, char** argv, int first, const std::vector<OptionDef>& known);

// A whole decimal number within [low, high], or nothing.
std::optional<uint64_t> parse_number(const std::string& text, uint64_t low, uint64_t high);

// Prints "qev: problem" and a pointer to the help of the command whose
// usage text is given on standard error; returns the exit code for wrong
// usage.
int usage_error(const std::string& problem, const char* usage_text);
// EXIT_OK when the line has low to high words; otherwise the usage error
// for a missing word (with the text given) or for the first extra one.
int usage_words(const ParsedArgs& args, size_t low, size_t high, const char* missing, const char* usage_text);

int cmd_render(int argc, char** argv, int first);
int cmd_play(int argc, char** argv, int first);
int cmd_info(int argc, char** argv, int first);
int cmd_export_builtin(int argc, char** argv, int first);
int cmd_decompile(int argc, char** argv, int first);
int cmd_compile(int argc, char** argv, int first);
int cmd_export_midi(int argc, char** argv, int first);
int cmd_import(int argc, char** argv, int first);
int cmd_reference(int argc, char** argv, int first);
int cmd_watch(int argc, char** argv, int first);

// The song text reference (Markdown), whole or one topic; empty for an
// unknown topic.
std::string reference_text(const std::string& topic);

extern const char* const USAGE_MAIN;
extern const char* const USAGE_RENDER;
extern const char* const USAGE_PLAY;
extern const char* const USAGE_INFO;
extern const char* const USAGE_EXPORT;
extern const char* const USAGE_DECOMPILE;
extern const char* const USAGE_COMPILE;
extern const char* const USAGE_EXPORT_MIDI;
extern const char* const USAGE_IMPORT;
extern const char* const USAGE_REFERENCE;
extern const char* const USAGE_WATCH;

}  // namespace qev
