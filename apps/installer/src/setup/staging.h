// The staging folders in which installs unpack and park bundles: their names, their removal, and
// the copies that an install which was ended half-way left in them.
#pragma once

#include <string>

#include <sys/types.h>

#include "common/settings.h"

namespace vorly_installer {

inline constexpr const char* STAGING_PREFIX = ".vorly-setup-";
inline constexpr const char* PARKED_NAME = "previous.app";

// ".vorly-setup-<pid>", the pid in decimal without leading zeros.
std::string staging_name(pid_t pid);

// Removes whatever is at `path` with everything in it; symbolic links are removed, never
// followed, and read-only folders below are opened up for their owner first. Errors are ignored.
void remove_everything_at(const std::string& path);

// Whether the staging folder `staging`, which lies in `folder`, holds the only copy of the
// application there: nothing is at "<folder>/Vorly.app" and the staging folder holds a complete
// bundle (one with its executable) as "previous.app" or "Vorly.app".
bool holds_the_only_copy(const std::string& folder, const std::string& staging);

// For each Applications folder: every staging folder of an install that no longer runs (its
// process is gone, or it is this process's own, whose steps never overlap) is dealt with. When
// nothing is at the target "Vorly.app" and the folder holds a complete bundle, the parked old
// copy ("previous.app", else "Vorly.app") is moved back to the target; then the staging folder is
// removed unless it still holds the only copy. Staging folders of running processes, also of
// other users, are left alone. Errors are ignored: at worst a folder stays for the next install.
void recover_stranded_copies(const Settings& config);

} // namespace vorly_installer
