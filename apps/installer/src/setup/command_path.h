// The form in which two executable paths are compared.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vorly_installer {

// `bytes` decoded as UTF-8 (invalid sequences become U+FFFD), every "/" turned into "\" and the
// whole lower-cased by Unicode's default rules. Two paths name the same executable when these
// forms are equal byte for byte, so letter case does not matter.
std::string normalize_command_path(std::string_view bytes);

// The normal forms under which a process running the executable at `path` may be listed: the
// path as given and, when the folders on it are reached through symbolic links, the path with
// every link, "." and ".." resolved. Linux lists a process by its resolved path, macOS by the
// path it was started with, so a copy is found however its folder is reached.
std::vector<std::string> command_path_forms(std::string_view path);

// True when `listed` (a process's executable as the system lists it) or, for an absolute path,
// `listed` with its links resolved has one of `forms`.
bool lists_executable(std::string_view listed, const std::vector<std::string>& forms);

} // namespace vorly_installer
