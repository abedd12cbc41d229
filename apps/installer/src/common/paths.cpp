#include "paths.h"

#include <sys/stat.h>

#include <cstdlib>

namespace vorly_installer {

std::string join_path(std::string_view base, std::string_view part) {
  std::string joined(base);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += part;
  return joined;
}

std::optional<std::string> usable_home() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  return std::string(home);
}

bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_real_folder(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace vorly_installer
