#include "app/qev/target_file.h"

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

}  // namespace qev
