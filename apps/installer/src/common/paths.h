// Path joining and the home folder, as every part of the program uses them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorly_installer {

// One "/" between the parts, none added when `base` already ends with "/"; an empty base gives
// `part` alone.
std::string join_path(std::string_view base, std::string_view part);

// A path taken apart at its last component: the folder that holds it and its name, with the
// slashes around the name left out. A bare name is held by "." (the current folder), a name just
// below the root by "/".
struct PathSplit {
  std::string folder;
  std::string name;
};
// None when there is no last component to take off: "", "/" (however many slashes) or ".".
std::optional<PathSplit> split_path(std::string_view path);

// HOME when it is set, not empty and begins with "/"; taken as raw bytes, not normalized.
std::optional<std::string> usable_home();

// Whether something exists at `path` (following symbolic links); any failure counts as no.
bool path_exists(const std::string& path);

// Whether `path` is a folder, following symbolic links; any failure counts as no.
bool is_folder(const std::string& path);

} // namespace vorly_installer
