/*
 * Plain path helpers that work on text, plus stat-based checks for whether a path exists and
 * whether it is a folder.
 */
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

std::optional<PathSplit> split_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/" || path == ".") return std::nullopt;
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return PathSplit{".", std::string(path)};
  std::string_view folder = path.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  return PathSplit{folder.empty() ? "/" : std::string(folder), std::string(path.substr(slash + 1))};
}

std::optional<std::string> usable_home() {
  const char* home = std::getenv("HOME");
  // An unset, empty or relative HOME is refused, so callers never join onto a relative base.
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

} // namespace vorly_installer
