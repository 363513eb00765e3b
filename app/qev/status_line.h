// One line of standard error redrawn in place, for progress and status on a
// terminal. It never grows wider than the terminal (a wrapped line cannot be
// redrawn) and blanks what a longer previous text left, without relying on
// terminal escape sequences.
#pragma once

#include <cstddef>
#include <string>

namespace qev {

class StatusLine {
 public:
  void show(std::string text);
  // Moves below the line, if one was shown.
  void end();
  // Blanks the line and returns to its start, so that other lines can be
  // printed before it is shown again.
  void clear();

 private:
  size_t shown_ = 0;
  bool used_ = false;
};

}  // namespace qev
