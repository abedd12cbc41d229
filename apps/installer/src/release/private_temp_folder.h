// The user's own temporary folder: one that no other user can enter or change, so that the archive
// in it is the one the install wrote when tar reads it.
#pragma once

#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace vorly_installer {

// `path` as a folder of the effective user that no one else may enter: made when missing, and
// given back the owner's rights when the file-creation mask took them (mode 0700 whatever the
// mask). An existing entry is taken only when it is a folder (never a link) owned by the effective
// user with no rights for group or others. None otherwise (someone else got there first, a folder
// others could have put something in, or the folder cannot be made).
std::optional<std::string> private_folder(const std::string& path);

// The folder a value of this class holds for as long as it lives.
class PrivateTempFolder {
public:
  // The system's per-user temporary folder (platform::user_temp_dir).
  PrivateTempFolder();
  // `name` taken with private_folder. When that fails (someone else got there first, a link, a
  // folder of the user's that others may enter), a fresh folder "<name>-XXXXXX" of mode 0700 is
  // made for this value alone, so that nobody can keep the user out of a folder of their own; it
  // stays locked (flock) while the value lives, and the value removes it again when it ends,
  // unless a file was left in it. Fresh folders of the user's that earlier values left behind
  // (their process was killed, or a file stayed in them) are removed first once no one holds
  // their lock.
  explicit PrivateTempFolder(const std::string& name);
  PrivateTempFolder(const PrivateTempFolder&) = delete;
  PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
  ~PrivateTempFolder();

  // None when there is no such folder (nothing could be made).
  const std::optional<std::string>& path() const { return path_; }

private:
  std::optional<std::string> path_;
  // Only for a fresh folder made for this value: the folder that holds it, and the fresh folder
  // itself, whose descriptor holds the lock.
  UniqueFd parent_;
  UniqueFd fresh_;
  std::string fresh_name_;
};

} // namespace vorly_installer
