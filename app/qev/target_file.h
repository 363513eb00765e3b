// Where the tool writes a file: under a temporary name beside the path asked
// for, renamed into place only when everything has been written, so that a
// failed or interrupted run never leaves a partial file (or spoils the old
// one). A device or pipe cannot be replaced, so it is written in place.
#pragma once

#include <cstddef>
#include <string>

namespace qev {

struct TargetFile {
  std::string path;        // as asked for, or the file a link there leads to
  std::string write_path;  // where the bytes go
  bool in_place = false;
  bool open = false;
  int interrupt_slot = -1;
};

// false with the reason ("cannot create: ...") in error.
bool target_begin(TargetFile& target, const std::string& path, std::string& error);
// Puts the written file in place; false with the reason in error (the
// temporary file is then gone).
bool target_commit(TargetFile& target, std::string& error);
// Removes what was written.
void target_abandon(TargetFile& target);
// Writes size bytes as the whole file at path through a target, reporting
// any failure on standard error; false when nothing was put in place.
bool target_write_whole(const std::string& path, const void* bytes, size_t size);

}  // namespace qev
