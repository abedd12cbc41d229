#include "release/temporary_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/paths.h"

namespace vorly_installer {
namespace {

std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

// Whether only root and this user can change what `resolved`, an absolute path with no link on
// it, names, or add to it: whoever may write to a folder may rename or replace what is in it,
// except in a sticky folder, where only an entry's owner may; that is enough on the way there, but
// not for the folder itself, since a sticky folder still lets anyone make a new entry in it.
bool only_user_can_change(const std::string& resolved) {
  std::vector<std::string> steps{"/"};
  for (std::size_t at = 2; at <= resolved.size(); ++at)
    if (at == resolved.size() || resolved[at] == '/') steps.push_back(resolved.substr(0, at));
  uid_t self = ::geteuid();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    struct stat info;
    if (::lstat(steps[i].c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return false;
    if (info.st_uid != 0 && info.st_uid != self) return false;
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) continue;
    bool last = i + 1 == steps.size();
    bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    if (!sticky || last) return false;
  }
  return true;
}

} // namespace

std::optional<std::string> trusted_tmpdir(const std::string& value) {
  std::string reached = value.empty() ? "." : value;
  std::string missing; // the part below `reached` that does not resolve
  for (;;) {
    if (std::optional<std::string> real = real_path(reached)) {
      if (missing.empty()) return only_user_can_change(*real) ? real : std::nullopt;
      // Nothing is at the first missing name, and no one else may put anything there before the
      // save looks: it fails as the system says.
      struct stat info;
      std::string first = missing.substr(0, missing.find('/'));
      bool absent = ::lstat(join_path(*real, first).c_str(), &info) != 0 && errno == ENOENT;
      if (!absent || !only_user_can_change(*real)) return std::nullopt;
      return join_path(*real, missing);
    }
    std::optional<PathSplit> split = split_path(reached);
    if (!split) return std::nullopt;
    reached = std::move(split->folder);
    if (!missing.empty()) split->name.append("/").append(missing);
    missing = std::move(split->name);
  }
}

TemporaryFolder::TemporaryFolder() {
  if (const char* tmpdir = std::getenv("TMPDIR")) {
    if (std::optional<std::string> trusted = trusted_tmpdir(tmpdir)) {
      path_ = std::move(*trusted);
      return;
    }
  }
  own_.emplace();
  path_ = own_->path().value_or("/tmp");
}

} // namespace vorly_installer
