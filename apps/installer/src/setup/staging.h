// The staging folders in which installs unpack and park bundles, and all that is known of them in
// one place: their names, making one that only this user can change and that stays locked while
// the install works in it, accepting what tar unpacked into it, taking over one that an ended
// install left, and removing one. Everything is reached through the folder's descriptor, never
// through its name, which anyone who may write to the Applications folder could swap.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/result.h"
#include "common/unique_fd.h"

namespace vorly_installer {

inline constexpr const char* STAGING_PREFIX = ".vorly-setup-";
// Where the old bundle waits while the new one moves in.
inline constexpr const char* PARKED_NAME = "previous.app";
// What tar unpacks into. The new bundle leaves it for the staging folder itself only once it is
// accepted, so a bundle directly in a staging folder is always a whole one: the name is the record.
inline constexpr const char* UNPACK_NAME = "unpack";
inline constexpr const char* NOT_UNPACKED = "the download could not be unpacked";

// ".vorly-setup-<pid>", the pid in decimal without leading zeros.
std::string staging_name(pid_t pid);

// Whether `name` is one a staging folder may have: staging_name of some process, or that followed
// by "-" and six letters or digits, as a staging folder is named when the first name is taken.
bool is_staging_name(std::string_view name);

class StagingFolder {
public:
  // Makes a fresh staging folder in the open Applications folder `destination`, named
  // staging_name(getpid()) when that name is free, else (a leftover kept for the copy in it,
  // another user's folder) with a random suffix. It is 0700 whatever the file-creation mask,
  // holds an empty unpack folder of its own, and is locked (flock) for the life of the value and
  // of any child handed fd(), so that no later install touches it while anything of this one
  // still writes into it, even after this process was killed. None with errno set when no
  // folder can be made there. Not removed by the destructor: that is the step's decision.
  static std::optional<StagingFolder> create(int destination);

  // The staging folder `name` in `destination` that an install left behind and no process works
  // in any more: a folder (never a link) of the effective user with a staging name whose lock no
  // one holds, whatever runs under the process id in its name. It is held locked as long as the
  // value lives. None otherwise.
  static std::optional<StagingFolder> take_abandoned(int destination, const std::string& name);

  StagingFolder(StagingFolder&&) = default;
  StagingFolder& operator=(StagingFolder&&) = default;

  // The folder, whose descriptor holds the lock.
  int fd() const { return folder_.get(); }
  // The folder that holds it: the destination the new bundle goes to.
  int destination_fd() const { return destination_.get(); }
  // The folder tar unpacks into; only in a folder this process made.
  int unpack_fd() const { return unpack_.get(); }

  // Once tar has ended well: the bundle it unpacked is accepted when it holds its executable, and
  // then moved out of the unpack folder into the staging folder. Stopped NOT_UNPACKED when there
  // is no such bundle; Save with the error's description when it cannot be moved.
  Status accept_unpack();

  // The whole copy of the application the folder holds, which may be moved to the target: the
  // parked old copy, else the accepted bundle (after an exchange the old copy lies under that
  // name). A half-unpacked bundle, which never leaves the unpack folder, is never one.
  std::optional<std::string> movable_copy() const;

  // Removes everything of the user's in the folder, through its descriptor, and then the folder
  // itself while its name still names it. Errors are ignored.
  void remove();

private:
  StagingFolder(UniqueFd destination, std::string name, UniqueFd folder)
      : destination_(std::move(destination)), name_(std::move(name)), folder_(std::move(folder)) {}

  // The folder `name` this process has just made in `destination`, held (hold_new_folder) and
  // given its unpack folder; none when it is not the one made (it was swapped or taken at once).
  static std::optional<StagingFolder> take_fresh(int destination, const std::string& name);

  UniqueFd destination_; // a descriptor of its own on the folder that holds this one
  std::string name_;
  UniqueFd folder_;
  UniqueFd unpack_;
};

} // namespace vorly_installer
