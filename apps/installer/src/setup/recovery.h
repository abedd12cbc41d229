// Putting back the copy of the application that an install which was ended half-way (killed,
// or the machine stopped) left in its staging folder, and clearing such folders.
#pragma once

#include "common/settings.h"

namespace vorly_installer {

// For each Applications folder, every staging folder of an install that no longer runs (its
// process is gone, or it is this process's own, whose steps never overlap) is dealt with, when it
// is a folder of the effective user's (never a link) and no process of that install still works
// in it (tar may outlive a killed program). When no complete bundle is at the target "Vorly.app",
// the folder's movable copy (the parked old copy, else a new bundle whose unpack was accepted;
// never a half-unpacked one) is moved there; then the staging folder is removed unless it still
// holds the only copy. Everything else is left alone. Errors are ignored: at worst a folder
// stays for the next install.
void recover_stranded_copies(const Settings& config);

} // namespace vorly_installer
