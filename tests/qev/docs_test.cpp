// The programs' help texts are where their commands and options are listed
// first; the manual pages, the completion and the user guide must name every
// one of them, so that adding an option without its documentation fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

const std::string kSource = QEV_SOURCE_DIR;
const std::string kBinary = QEV_BINARY_DIR;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string help_of(const std::string& command_line) {
  std::string out;
  if (std::FILE* p = popen((command_line + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The long options a help text lists in its option table: lines that start
// with two spaces and a dash ("  -o, --output PATH", "  --json").
std::set<std::string> options_of(const std::string& help) {
  std::set<std::string> options;
  for (size_t at = help.find("\n  -"); at != std::string::npos; at = help.find("\n  -", at + 1)) {
    const size_t line_end = help.find('\n', at + 1);
    const std::string line = help.substr(at + 1, line_end - at - 1);
    if (line.size() < 4 || line[3] == ' ') continue;  // "  - a list item", not an option
    for (size_t dash = line.find("--"); dash != std::string::npos && dash < 24; dash = line.find("--", dash + 2)) {
      const size_t end = line.find_first_of(" ,=", dash);
      options.insert(line.substr(dash, end - dash));
    }
  }
  return options;
}

// The commands that "qev --help" lists under "Commands:", one per line
// that starts with two spaces and a letter.
std::vector<std::string> commands_of(const std::string& help) {
  std::vector<std::string> commands;
  const size_t from = help.find("Commands:\n");
  const size_t to = help.find("\n\n", from);
  for (size_t at = help.find("\n  ", from); at != std::string::npos && at < to; at = help.find("\n  ", at + 1)) {
    const char first = help[at + 3];
    if (first < 'a' || first > 'z') continue;
    commands.push_back(help.substr(at + 3, help.find_first_of(" \n", at + 3) - at - 3));
  }
  return commands;
}

// How a word is written in a manual page: every '-' as "\-".
std::string roff(const std::string& word) {
  std::string out;
  for (char c : word) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(QevDocs, ManualCompletionAndGuideNameEveryCommandAndOption) {
  const std::string qev = kBinary + "/qev";
  const std::string page = read_text(kSource + "/docs/man/qev.1");
  const std::string completion = read_text(kSource + "/completion/qev.bash");
  const std::string guide = read_text(kSource + "/docs/cli.md");
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(guide.empty());

  const std::string help = help_of(qev + " --help");
  const std::vector<std::string> commands = commands_of(help);
  ASSERT_GE(commands.size(), 4u) << help;
  for (const std::string& option : options_of(help)) {
    EXPECT_NE(page.find(roff(option)), std::string::npos) << "qev " << option << " is not in qev.1";
  }
  for (const std::string& command : commands) {
    EXPECT_NE(page.find(".B qev " + roff(command)), std::string::npos) << "qev.1 has no synopsis of " << command;
    EXPECT_NE(completion.find(command), std::string::npos) << command << " is not completed";
    EXPECT_NE(guide.find("qev " + command), std::string::npos) << "docs/cli.md does not show qev " << command;
    for (const std::string& option : options_of(help_of(qev + " " + command + " --help"))) {
      EXPECT_NE(page.find(roff(option)), std::string::npos) << command << " " << option << " is not in qev.1";
      EXPECT_NE(completion.find(option), std::string::npos) << command << " " << option << " is not completed";
      EXPECT_NE(guide.find(option), std::string::npos) << command << " " << option << " is not in docs/cli.md";
    }
  }
}

TEST(QevDocs, QevplayManualNamesEveryOption) {
  const std::string page = read_text(kSource + "/docs/man/qevplay.1");
  const std::set<std::string> options = options_of(help_of(kBinary + "/qevplay --help"));
  ASSERT_FALSE(options.empty());
  for (const std::string& option : options) {
    EXPECT_NE(page.find(roff(option)), std::string::npos) << "qevplay " << option << " is not in qevplay.1";
  }
}

TEST(QevDocs, ManualPagesCarryTheProgramsVersion) {
  // "qev 0.2.0" -> "qev 0.2", as the pages' title lines give it.
  const std::string version = help_of(kBinary + "/qev --version");
  const std::string major_minor = version.substr(0, version.rfind('.'));
  for (const char* name : {"qev.1", "qevplay.1"}) {
    const std::string page = read_text(kSource + "/docs/man/" + name);
    EXPECT_NE(page.find("\"" + major_minor + "\""), std::string::npos) << name << " is not titled " << major_minor;
  }
}

}  // namespace
