/*
 * Finds the desktop application's bundle. It checks each Applications folder in preference order
 * and takes the first bundle whose executable exists.
 */
#include "installed_app.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "paths.h"

namespace vorly_installer {

std::vector<std::string> application_dirs(const Settings& config) {
  std::vector<std::string> dirs{config.system_applications_dir};
  if (auto home = usable_home()) dirs.push_back(join_path(*home, "Applications"));
  return dirs;
}

std::string bundle_name() { return std::string(APP_NAME) + ".app"; }

std::string executable_in(const std::string& bundle) {
  return join_path(join_path(bundle, "Contents/MacOS"), DESKTOP_EXECUTABLE);
}

bool holds_its_executable(int folder, const std::string& bundle) {
  struct stat info;
  // Flags 0 follows links, so a link to the executable counts. Any error, a missing entry
  // included, gives false.
  return ::fstatat(folder, executable_in(bundle).c_str(), &info, 0) == 0;
}

std::optional<std::string> find_installed_app(const Settings& config) {
  for (const std::string& dir : application_dirs(config)) {
    std::string candidate = join_path(dir, bundle_name());
    // AT_FDCWD resolves the path from the current folder. The first hit wins, so a bundle in the
    // system folder is chosen over one in the home folder.
    if (holds_its_executable(AT_FDCWD, candidate)) return candidate;
  }
  return std::nullopt;
}

} // namespace vorly_installer
