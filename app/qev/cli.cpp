/*
 * Sorts a subcommand's arguments into words, a help request and options checked against a list of
 * known ones, and reports usage mistakes. parse_args walks argv from index first and stops at the
 * first bad option, leaving its message in error, and option() then finds a value by name.
 * parse_number reads plain decimals within a range, and usage_error and usage_words print a
 * one-line complaint with a pointer to the command's help and return EXIT_USAGE.
 */
#include "app/qev/cli.h"

#include "app/qev/value.h"

#include <cstdio>
#include <cstring>

namespace qev {

const std::string* ParsedArgs::option(const char* name) const {
  const std::string* found = nullptr;
  // The last occurrence wins, as with most command lines.
  for (const auto& [key, value] : options) {
    if (key == name) found = &value;
  }
  return found;
}

ParsedArgs parse_args(int argc, char** argv, int first, const std::vector<OptionDef>& known) {
  ParsedArgs out;
  bool only_words = false;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-", an empty argument and any argument not starting with a dash are words, as is
    // everything after "--".
    if (only_words || arg.size() < 2 || arg[0] != '-') {
      out.words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_words = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      continue;
    }
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionDef* def = nullptr;
    // The name is the part before any '=', so "--rate=48000" looks up "--rate".
    for (const OptionDef& s : known) {
      if (name == s.name) def = &s;
    }
    if (def == nullptr) {
      out.error = "unknown option '" + name + "'";
      return out;
    }
    if (!def->takes_value) {
      if (eq != std::string::npos) {
        out.error = "option '" + name + "' takes no value";
        return out;
      }
      out.options.emplace_back(name, "");
      continue;
    }
    if (eq != std::string::npos) {
      out.options.emplace_back(name, arg.substr(eq + 1));
    } else if (i + 1 < argc) {
      out.options.emplace_back(name, argv[++i]);
    } else {
      out.error = "option '" + name + "' needs a value";
      return out;
    }
  }
  return out;
}

std::optional<uint64_t> parse_number(const std::string& text, uint64_t low, uint64_t high) {
  // At most 19 digits keep v * 10 + 9 within 64 bits; signs, spaces and empty text are refused.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < low || v > high) return std::nullopt;
  return v;
}

std::string help_command(const char* usage_text) {
  // "Usage: qev render SONG..." names the command whose help to point to;
  // "Usage: qev COMMAND ..." is the tool's own.
  std::string text = usage_text;
  const std::string lead = "Usage: ";
  if (text.rfind(lead, 0) != 0) return "qev";
  // For "Usage: qev render SONG..." end is the space after "qev" and the word is "render", giving
  // "qev render"; an upper-case word such as COMMAND leaves "qev".
  const size_t end = text.find_first_of(" \n", lead.size());
  std::string command = "qev";
  if (end != std::string::npos && text[end] == ' ') {
    const size_t word_end = text.find_first_of(" \n", end + 1);
    const std::string word = text.substr(end + 1, word_end - end - 1);
    if (!word.empty() && (word[0] < 'A' || word[0] > 'Z')) command += " " + word;
  }
  return command;
}

int usage_error(const std::string& problem, const char* usage_text) {
  // Flushing standard output first keeps earlier output ahead of the report when both reach the
  // same terminal.
  std::fflush(stdout);
  // The problem may quote an argument; keep the report on one line.
  std::string shown;
  text_append_escaped(shown, problem);
  std::fprintf(stderr, "qev: %s\nTry '%s --help'.\n", shown.c_str(), help_command(usage_text).c_str());
  return EXIT_USAGE;
}

int usage_words(const ParsedArgs& args, size_t low, size_t high, const char* missing, const char* usage_text) {
  if (args.words.size() < low) return usage_error(missing, usage_text);
  // words[high] is the first word past the allowed count.
  if (args.words.size() > high) return usage_error("unexpected argument '" + args.words[high] + "'", usage_text);
  return EXIT_OK;
}

}  // namespace qev
