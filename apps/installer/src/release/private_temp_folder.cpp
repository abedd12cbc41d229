#include "release/private_temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/own_folders.h"
#include "common/paths.h"
#include "platform/platform.h"

namespace vorly_installer {
namespace {

// A fresh folder that a concurrent sweep took away between its making and its lock is made again,
// a few times.
constexpr int FRESH_ATTEMPTS = 4;

// Removes the fresh folders of `base` in `parent` that the user's earlier runs left and that no
// run holds any more.
void sweep_fresh_folders(int parent, const std::string& base) {
  std::optional<std::vector<std::string>> names = names_in_folder(parent);
  if (!names) return;
  for (const std::string& name : *names) {
    if (!is_fresh_folder_name(name, base)) continue;
    if (UniqueFd left = hold_abandoned_folder(parent, name); left.valid())
      (void)remove_held_folder(parent, name, left.get());
  }
}

} // namespace

std::optional<std::string> private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST) return std::nullopt;
  // In a shared sticky folder only the owner may remove or rename an entry, so once it is
  // checked here the folder stays ours.
  UniqueFd folder = open_own_folder_at(AT_FDCWD, path);
  struct stat info;
  if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || (info.st_mode & 077) != 0)
    return std::nullopt;
  // A mask that took the owner's own rights (0277) would keep every later run out.
  if ((info.st_mode & S_IRWXU) != S_IRWXU && ::fchmod(folder.get(), S_IRWXU) != 0)
    return std::nullopt;
  return path;
}

PrivateTempFolder::PrivateTempFolder()
    : PrivateTempFolder(platform::user_temp_dir().value_or(std::string())) {}

PrivateTempFolder::PrivateTempFolder(const std::string& name) {
  std::optional<PathSplit> split = split_path(name);
  UniqueFd parent;
  if (split) parent = open_folder(split->folder);
  if (parent.valid()) sweep_fresh_folders(parent.get(), split->name);

  path_ = private_folder(name);
  if (path_ || !parent.valid()) return;
  for (int attempt = 0; attempt < FRESH_ATTEMPTS; ++attempt) {
    std::string fresh_name = fresh_folder_name(split->name);
    if (::mkdirat(parent.get(), fresh_name.c_str(), S_IRWXU) != 0) {
      if (errno == EEXIST) continue;
      return;
    }
    // 0700 loses bits to the file-creation mask; held, the folder gets them back.
    UniqueFd fresh = hold_new_folder(parent.get(), fresh_name);
    if (!fresh.valid()) continue;
    path_ = join_path(split->folder, fresh_name);
    parent_ = std::move(parent);
    fresh_ = std::move(fresh);
    fresh_name_ = std::move(fresh_name);
    return;
  }
}

PrivateTempFolder::~PrivateTempFolder() {
  // Only while empty: a file the run left behind stays, and with it its folder, until a later
  // run's sweep.
  if (fresh_.valid() && still_named(parent_.get(), fresh_name_, fresh_.get()))
    (void)::unlinkat(parent_.get(), fresh_name_.c_str(), AT_REMOVEDIR);
}

} // namespace vorly_installer
