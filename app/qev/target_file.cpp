#include "app/qev/target_file.h"

#include <cerrno>
#include <cstdio>

#include "app/qev/load.h"
#include "app/qev/system.h"

namespace qev {

bool target_begin(TargetFile& target, const std::string& path, std::string& error) {
  target = TargetFile{};
  // Through a link, the file it leads to is the one replaced.
  target.path = sys::link_target(path);
  const sys::PathType type = sys::path_type(target.path);
  if (type == sys::PathType::Directory) {
    error = "cannot create: Is a directory";
    return false;
  }
  // The finished file would be renamed over the old one, which the
  // directory allows even where the file itself may not be written: a file
  // the user cannot write stays as it is.
  if (type == sys::PathType::Regular) {
    const std::string refusal = sys::write_refusal(target.path);
    if (!refusal.empty()) {
      error = "cannot write: " + refusal;
      return false;
    }
  }
  target.in_place = type == sys::PathType::Other;
  target.write_path = target.path;
  if (!target.in_place) {
    if (!sys::create_temp_beside(target.path, target.write_path, error)) {
      error = "cannot create: " + error;
      return false;
    }
    target.interrupt_slot = sys::remove_on_interrupt(target.write_path);
  }
  target.open = true;
  return true;
}

bool target_commit(TargetFile& target, std::string& error) {
  if (!target.open) return false;
  target.open = false;
  if (target.in_place) return true;
  const bool ok = sys::replace_file(target.write_path, target.path, error);
  if (!ok) {
    sys::remove_file(target.write_path);
    error = "cannot create: " + error;
  }
  sys::forget_on_interrupt(target.interrupt_slot);
  return ok;
}

void target_abandon(TargetFile& target) {
  if (!target.open) return;
  target.open = false;
  if (target.in_place) return;
  sys::remove_file(target.write_path);
  sys::forget_on_interrupt(target.interrupt_slot);
}

// Writes the bytes under a temporary name and puts them in place only when
// all of them are written.
bool target_write_whole(const std::string& out_path, const void* bytes, size_t size) {
  TargetFile target;
  std::string error;
  if (!target_begin(target, out_path, error)) {
    report_file_error(out_path, error);
    return false;
  }
  errno = 0;
  std::FILE* f = std::fopen(target.write_path.c_str(), "wb");
  bool ok = f != nullptr;
  const char* what = "cannot create: ";
  if (ok) {
    what = "cannot write: ";
    ok = std::fwrite(bytes, 1, size, f) == size;
    // A full disk often shows only when the buffered bytes are flushed.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
  }
  if (!ok) {
    const int e = errno != 0 ? errno : EIO;
    target_abandon(target);
    report_file_error(out_path, what + sys::error_text(e));
    return false;
  }
  if (!target_commit(target, error)) {
    report_file_error(out_path, error);
    return false;
  }
  return true;
}

}  // namespace qev
