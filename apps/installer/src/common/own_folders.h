// Folders of the effective user's own, reached and removed through descriptors: what another
// user could swap, a name or a symbolic link, is never followed, and what is not the user's is
// never changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unique_fd.h"

namespace vorly_installer {

// The folder at `path`, following links on the way, as the places the user or the system names
// (an Applications folder, the temporary folder's parent) are reached; invalid with errno set
// otherwise. What the step works on inside it is then reached through it alone.
UniqueFd open_folder(const std::string& path);

// The folder `name` in the open folder `folder` (AT_FDCWD for the current one, or a path's own
// folder when `name` is a path), opened without following a link at its last step, when it is a
// folder of the effective user. Invalid with errno set otherwise: ENOENT, ENOTDIR or ELOOP for
// what is no folder, EPERM for another user's.
UniqueFd open_own_folder_at(int folder, const std::string& name);

// The folder `name` in `folder` that this process has just made, opened and locked (flock, for as
// long as the descriptor stays open) and with rights for its owner alone, whatever the
// file-creation mask took or gave. Invalid when the name no longer holds a folder of the user's
// that this process could lock: someone put another entry there at once, or another run of the
// user's holds it.
UniqueFd hold_new_folder(int folder, const std::string& name);

// The folder `name` in `folder` that a run of the user's left behind, opened and locked: a folder
// (never a link) of the effective user whose lock no process holds. Invalid otherwise.
UniqueFd hold_abandoned_folder(int folder, const std::string& name);

// Whether `name` in `folder` is, without following a link, the very entry `opened` is open on.
bool still_named(int folder, const std::string& name, int opened);

// Empties the folder open at `opened` of everything of the effective user's, at any depth, and
// then removes `name` in `folder` while it still names that very folder; a folder of another
// user's, and whatever holds it, stays. Below, a folder of the user's that an archive left without
// the owner's rights gets them back first (through its descriptor, or when it cannot be opened,
// through its name without following a link), and links are removed, never followed. False when
// something stayed or could not be removed.
bool remove_held_folder(int folder, const std::string& name, int opened);

// A name for a folder that a run makes afresh beside others of its kind: `base`, a dash and six
// random letters or digits, which no one can take all of in advance.
std::string fresh_folder_name(std::string_view base);
// Whether `name` is one that fresh_folder_name(base) could give.
bool is_fresh_folder_name(std::string_view name, std::string_view base);

// The names in the open folder `folder` (not "." or ".."); none when it cannot be read.
std::optional<std::vector<std::string>> names_in_folder(int folder);

} // namespace vorly_installer
