/*
 * Redraws one line of standard error by returning to its start with '\r' and padding with spaces
 * over what a longer earlier text left. shown_ is the width now drawn and used_ says whether a
 * line is up; each change is passed to sys::status_line_width.
 */
#include "app/qev/status_line.h"

#include <cstdio>
#include <string>

#include "app/qev/system.h"

namespace qev {

void StatusLine::show(std::string text) {
  // The last column stays free: writing into it wraps on some terminals.
  const int columns = sys::terminal_columns();
  // An 80-column terminal gives 79; a reported width of 0 or 1 still allows 1.
  const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 1;
  if (text.size() > width) text.resize(width);
  const size_t length = text.size();
  // For example, with 30 columns shown and a 12-character text, 18 spaces follow the text and
  // shown_ becomes 12.
  if (length < shown_) text.append(shown_ - length, ' ');
  std::fputc('\r', stderr);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  shown_ = length;
  used_ = true;
  sys::status_line_width(static_cast<int>(length));
}

void StatusLine::clear() {
  if (!used_) return;
  std::fputc('\r', stderr);
  std::fputs(std::string(shown_, ' ').c_str(), stderr);
  std::fputc('\r', stderr);
  std::fflush(stderr);
  shown_ = 0;
  used_ = false;
  sys::status_line_width(0);
}

void StatusLine::end() {
  if (!used_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  used_ = false;
  shown_ = 0;
  sys::status_line_width(0);
}

}  // namespace qev
