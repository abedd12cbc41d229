#include "recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/installed_app.h"
#include "common/own_folders.h"
#include "staging.h"

namespace vorly_installer {
namespace {

// Whether the bundle at the target makes `copy` in `leftover` needless: a complete one of the
// user's own, or of whoever owns that copy (the target may lie in a folder other users may add to).
bool target_replaces(int destination, const StagingFolder& leftover, const std::string& copy) {
  const std::string target = bundle_name();
  struct stat installed, kept;
  if (!holds_its_executable(destination, target) ||
      ::fstatat(destination, target.c_str(), &installed, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(leftover.fd(), copy.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  return installed.st_uid == ::geteuid() || installed.st_uid == kept.st_uid;
}

// The fate of a staging folder an install left behind, decided here and nowhere else.
void settle(int destination, StagingFolder& leftover) {
  const std::string target = bundle_name();
  if (!holds_its_executable(destination, target)) {
    // When the rename fails (someone else's entry is in the way), the copy stays where it is.
    if (std::optional<std::string> copy = leftover.movable_copy())
      (void)::renameat(leftover.fd(), copy->c_str(), destination, target.c_str());
  }
  if (std::optional<std::string> copy = leftover.movable_copy())
    if (!target_replaces(destination, leftover, *copy)) return;
  leftover.remove();
}

} // namespace

void recover_stranded_copies(const Settings& config) {
  for (const std::string& folder : application_dirs(config)) {
    UniqueFd destination = open_folder(folder);
    if (!destination.valid()) continue;
    std::optional<std::vector<std::string>> names = names_in_folder(destination.get());
    if (!names) continue;
    for (const std::string& name : *names) {
      // Held locked until it has been dealt with, so that no other install works on it meanwhile.
      if (std::optional<StagingFolder> leftover =
              StagingFolder::take_abandoned(destination.get(), name))
        settle(destination.get(), *leftover);
    }
  }
}

} // namespace vorly_installer
