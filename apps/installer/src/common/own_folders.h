// Folders of the effective user's own, reached and removed through descriptors: what another
// user could swap, a name or a symbolic link, is never followed, and what is not the user's is
// never changed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace vorly_installer {

// The folder `name` in the open folder `folder` (AT_FDCWD for the current one, or a path's own
// folder when `name` is a path), opened without following a link at its last step, when it is a
// folder of the effective user. Invalid with errno set otherwise: ENOENT, ENOTDIR or ELOOP for
// what is no folder, EPERM for another user's.
UniqueFd open_own_folder_at(int folder, const std::string& name);

// Takes an exclusive lock (flock) on the open folder `folder` without waiting; false when another
// open description holds it, that is when a process still works in that folder.
bool lock_now(int folder);

// Whether `name` in `folder` is, without following a link, the very entry `opened` is open on.
bool still_named(int folder, const std::string& name, int opened);

// Empties the open folder `opened` of everything of the effective user's, at any depth: a folder
// of the user's that an archive made read-only gets the owner's rights back through its own
// descriptor first; links are removed, never followed; anything of another user's stays, and with
// it the folders that hold it. False when something stayed or could not be removed.
bool empty_own_folder(int opened);

// Removes `name` in `folder` with everything in it, as empty_own_folder does; a folder goes only
// while `name` still names the folder that was emptied. Another user's entry is left alone.
// False when something stayed.
bool remove_own_entry(int folder, const std::string& name);

// The names in the open folder `folder` (not "." or ".."); none when it cannot be read.
std::optional<std::vector<std::string>> names_in_folder(int folder);

} // namespace vorly_installer
