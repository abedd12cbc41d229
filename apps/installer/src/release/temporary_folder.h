// The folder that an install's archive file goes into: one where no other user can replace the
// file between its save and tar's read, or put anything at its name before.
#pragma once

#include <optional>
#include <string>

#include "release/private_temp_folder.h"

namespace vorly_installer {

// Chosen once, when the value is made, from the environment as it is then; held as long as the
// value lives, which must be until the archive file in it has been deleted.
//
// TMPDIR (an empty value meaning the current folder) is taken, resolved to the folder it names
// with no link left on the way, when only root and this user can change it or add to it: every
// folder from "/" down to it is owned by one of them, none above it lets group or others write
// unless it is sticky, and the folder itself lets no one else write at all (a sticky one still
// lets anyone make an entry at the archive's name first). A TMPDIR that does not exist is kept as
// well (the save then fails as the system says) when the deepest folder on its way that does exist
// lets no one else make the missing part. Otherwise, and when TMPDIR is unset, the folder is the
// user's own temporary folder (PrivateTempFolder, which may make a folder for this value alone),
// or "/tmp" when there is none.
class TemporaryFolder {
public:
  TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }

private:
  std::optional<PrivateTempFolder> own_;
  std::string path_;
};

// The folder that TMPDIR's value `value` names, as TemporaryFolder takes it, or none when it
// cannot be trusted.
std::optional<std::string> trusted_tmpdir(const std::string& value);

} // namespace vorly_installer
