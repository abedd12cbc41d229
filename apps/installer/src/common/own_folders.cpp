#include "own_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>

namespace vorly_installer {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

constexpr std::size_t FRESH_SUFFIX_LENGTH = 6;
constexpr std::string_view FRESH_SYMBOLS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool removed_or_gone(int result) { return result == 0 || errno == ENOENT; }

bool lock_now(int folder) { return ::flock(folder, LOCK_EX | LOCK_NB) == 0; }

bool remove_own_entry(int folder, const std::string& name);

// Empties the open folder `opened` of everything of the effective user's (see remove_held_folder).
bool empty_own_folder(int opened) {
  struct stat info;
  if (::fstat(opened, &info) != 0 || info.st_uid != ::geteuid()) return false;
  // Through the descriptor: a link swapped in at the name cannot take the mode change elsewhere.
  if ((info.st_mode & S_IRWXU) != S_IRWXU && ::fchmod(opened, info.st_mode | S_IRWXU) != 0)
    return false;
  std::optional<std::vector<std::string>> names = names_in_folder(opened);
  if (!names) return false;
  bool all = true;
  for (const std::string& name : *names) all = remove_own_entry(opened, name) && all;
  return all;
}

// Removes `name` in `folder` with everything in it; another user's entry is left alone.
bool remove_own_entry(int folder, const std::string& name) {
  UniqueFd below = open_own_folder_at(folder, name);
  if (!below.valid() && errno == EACCES) {
    // A folder of the user's that its owner may not read (an archive can make one): it gets the
    // owner's rights back first, never through a link.
    struct stat info;
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ::fchmodat(folder, name.c_str(), (info.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) !=
            0)
      return false;
    below = open_own_folder_at(folder, name);
  }
  if (below.valid()) return remove_held_folder(folder, name, below.get());
  if (errno == ENOENT) return true;
  if (errno != ENOTDIR && errno != ELOOP) return false; // another user's folder, or unreadable
  // Not a folder (a link among them, which is removed itself): only the user's own goes.
  struct stat info;
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (info.st_uid != ::geteuid() || S_ISDIR(info.st_mode)) return false;
  return removed_or_gone(::unlinkat(folder, name.c_str(), 0));
}

} // namespace

UniqueFd open_folder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
}

UniqueFd open_own_folder_at(int folder, const std::string& name) {
  UniqueFd opened(
      ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!opened.valid()) return opened;
  struct stat info;
  if (::fstat(opened.get(), &info) != 0) return {};
  if (info.st_uid != ::geteuid()) {
    errno = EPERM;
    return {};
  }
  return opened;
}

UniqueFd hold_new_folder(int folder, const std::string& name) {
  UniqueFd held = open_own_folder_at(folder, name);
  if (!held.valid() || !lock_now(held.get()) || ::fchmod(held.get(), S_IRWXU) != 0 ||
      !still_named(folder, name, held.get()))
    return {};
  return held;
}

UniqueFd hold_abandoned_folder(int folder, const std::string& name) {
  UniqueFd held = open_own_folder_at(folder, name);
  if (!held.valid() || !lock_now(held.get())) return {};
  return held;
}

bool still_named(int folder, const std::string& name, int opened) {
  struct stat named, held;
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(opened, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

std::string fresh_folder_name(std::string_view base) {
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, FRESH_SYMBOLS.size() - 1);
  std::string name(base);
  name += '-';
  for (std::size_t i = 0; i < FRESH_SUFFIX_LENGTH; ++i) name += FRESH_SYMBOLS[pick(source)];
  return name;
}

bool is_fresh_folder_name(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + 1 + FRESH_SUFFIX_LENGTH || name.substr(0, base.size()) != base ||
      name[base.size()] != '-')
    return false;
  return name.substr(base.size() + 1).find_first_not_of(FRESH_SYMBOLS) == std::string_view::npos;
}

std::optional<std::vector<std::string>> names_in_folder(int folder) {
  // The listing gets a descriptor of its own, so that `folder` stays open and keeps its lock.
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> listing(::fdopendir(copy));
  if (!listing) {
    ::close(copy);
    return std::nullopt;
  }
  ::rewinddir(listing.get());
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (errno != 0) return std::nullopt;
  return names;
}

bool remove_held_folder(int folder, const std::string& name, int opened) {
  if (!empty_own_folder(opened) || !still_named(folder, name, opened)) return false;
  return removed_or_gone(::unlinkat(folder, name.c_str(), AT_REMOVEDIR));
}

} // namespace vorly_installer
