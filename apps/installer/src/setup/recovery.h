// Putting back the copy of the application that an install which was ended half-way (killed, or
// the machine stopped) left in its staging folder, and clearing such folders.
#pragma once

#include "common/settings.h"

namespace vorly_installer {

// Settles, in each Applications folder, every staging folder that an install left behind (see
// StagingFolder::take_abandoned: the user's own, never a link, no process working in it). When no
// complete bundle is at the target "Vorly.app", the folder's movable copy (the parked old copy,
// else an accepted new bundle; never a half-unpacked one) is moved there. The folder is then
// removed unless it still holds the only copy: a movable copy stays while the target holds no
// complete bundle of the user's own or of that copy's owner. Everything else is left alone.
// Errors are ignored: at worst a folder stays for the next install.
void recover_stranded_copies(const Settings& config);

} // namespace vorly_installer
