// Where the desktop application is installed, and where it may go.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings.h"

namespace vorly_installer {

// The Applications folders in order of preference: the system one, then the home folder's
// "Applications" when the home folder is usable. Does not look at the disk.
std::vector<std::string> application_dirs(const Settings& config);

// The application's bundle folder name: APP_NAME and ".app", "Vorly.app".
std::string bundle_name();

// Whether the bundle `bundle` in the open folder `folder` holds its executable in
// "Contents/MacOS" (following links inside the bundle, so any kind of entry counts).
// AT_FDCWD and a path work too.
bool holds_its_executable(int folder, const std::string& bundle);

// The "Vorly.app" folder of the first Applications folder whose bundle holds its executable in
// "Contents/MacOS", or none. Every disk error counts as absence.
std::optional<std::string> find_installed_app(const Settings& config);

// The bundle's executable: bundle, "Contents/MacOS", "vorly-desktop".
std::string executable_in(const std::string& bundle);

} // namespace vorly_installer
