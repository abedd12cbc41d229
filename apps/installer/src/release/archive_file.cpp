#include "release/archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "common/fd_io.h"
#include "common/paths.h"
#include "common/unique_fd.h"

namespace vorly_installer {
namespace {

bool kept_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

// An earlier run's file, or a link this user made: ours to remove. Anything of another user's, and
// any other kind of entry, stays.
void remove_own_leftover(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::geteuid()) return;
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) ::unlink(path.c_str());
}

} // namespace

std::string archive_path(const TemporaryFolder& folder, std::string_view version) {
  std::string name = "Vorly_";
  std::copy_if(version.begin(), version.end(), std::back_inserter(name), kept_in_name);
  name += '_';
  name += ARCHIVE_NAME;
  return join_path(folder.path(), name);
}

Status save_archive(const std::string& path, std::string_view bytes) {
  // The system would silently cut the path at the NUL and open another file.
  if (path.find('\0') != std::string::npos)
    return InstallError::save("file name contained an unexpected NUL byte");

  // tar reads the file again by its path after the check, so what is written there must be a
  // fresh file that only this user can change: anything found at the path could be someone
  // else's (a FIFO that feeds tar other bytes, a link, a file they can still write to). Only a
  // leftover of this user's own is cleared away; whatever else is there makes the creation fail.
  remove_own_leftover(path);
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat info;
  if (!file.valid() || ::fstat(file.get(), &info) != 0) return save_error(errno);
  // A file system that maps every owner to one user (some network or foreign file systems)
  // cannot keep the file to us.
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return save_error(EPERM);

  return write_whole(file.get(), bytes);
}

} // namespace vorly_installer
