// The staging folders in which installs unpack and park bundles: making one that only this user
// can change and that stays locked while the install works in it, recording that its unpack was
// accepted, and telling later which bundle in such a folder is a whole copy of the application.
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "common/result.h"
#include "common/unique_fd.h"

namespace vorly_installer {

inline constexpr const char* STAGING_PREFIX = ".vorly-setup-";
inline constexpr const char* PARKED_NAME = "previous.app";
// Written into the staging folder once the unpack has been accepted, before any bundle moves.
inline constexpr const char* ACCEPTED_MARK = ".vorly-setup-accepted";

// ".vorly-setup-<pid>", the pid in decimal without leading zeros.
std::string staging_name(pid_t pid);

// Removes whatever is at `path` with everything in it; symbolic links are removed, never
// followed, and read-only folders below are opened up for their owner first. Errors are ignored.
void remove_everything_at(const std::string& path);

// A staging folder this process made and works in. For the life of the object it holds an
// exclusive lock (flock) on the folder, which a child handed lock_fd() holds too for as long as
// it runs, so that no later install touches the folder while anything of this one still writes
// into it, even after this process was killed. Not removed by the destructor: what happens to
// the folder is the step's decision.
class StagingFolder {
public:
  // Makes the folder `path` (one level) with mode 0700 whatever the file-creation mask, and
  // locks it. None with errno set when it cannot be made, is not a folder of this user's once
  // made, or cannot be locked.
  static std::optional<StagingFolder> create(const std::string& path);

  const std::string& path() const { return path_; }
  int lock_fd() const { return folder_.get(); }

  // Called once tar has ended well and the new bundle holds its executable, before any bundle
  // moves: takes the folder back to 0700 (an archive's "./" entry can change it) and records
  // which "Vorly.app" the unpack made (ACCEPTED_MARK). Save with the error's description when
  // the record cannot be written: without it a later install could not move the bundle back.
  Status accept_unpack();

private:
  StagingFolder(std::string path, UniqueFd folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}

  std::string path_;
  UniqueFd folder_;
};

// The folder `staging` opened without following a link and locked without waiting, when it is a
// folder of the effective user in which no process works any more (none holds its lock). None
// otherwise. The lock is held until the returned descriptor is closed.
std::optional<UniqueFd> lock_abandoned_staging(const std::string& staging);

// Whether `path` is a folder whose lock a process holds: an install, or its tar, still works in
// it.
bool still_worked_in(const std::string& path);

// The whole copy of the application that the staging folder `staging` holds and that may be
// moved to the target, or none: the parked old copy ("previous.app") first, else the very
// "Vorly.app" the unpack made (after an exchange the old copy lies there under that name). Either
// counts only when the folder records an accepted unpack (a record of the effective user's), so a
// half-unpacked bundle never does, and only when it holds its executable. The parked copy is
// whatever was installed, so its owner is not looked at.
std::optional<std::string> movable_copy(const std::string& staging);

// Whether the bundle folder holds its executable (following links).
bool is_complete_bundle(const std::string& bundle);

// Whether the staging folder holds the only copy of the application there: no complete bundle
// is at "<folder>/Vorly.app" and the staging folder holds a movable copy. Such a folder is kept.
bool holds_the_only_copy(const std::string& folder, const std::string& staging);

} // namespace vorly_installer
