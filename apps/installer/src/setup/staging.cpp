#include "staging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "common/decimal.h"
#include "common/fd_io.h"
#include "common/lookup.h"
#include "common/paths.h"

namespace vorly_installer {
namespace {

namespace fs = std::filesystem;

// Longer than any record accept_unpack writes: two 64-bit numbers, a colon and a line feed.
constexpr std::size_t MARK_LIMIT = 64;

// Gives the owner every right on the folders below `path`, so that read-only folders (as an
// archive may hold them) can be emptied too. Symbolic links are never followed.
void open_up_folders(const fs::path& path) {
  std::error_code ignored;
  if (fs::symlink_status(path, ignored).type() != fs::file_type::directory) return;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored))
    open_up_folders(it->path());
}

// The folder at `path`, never through a link.
UniqueFd open_folder(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder at `path`, never through a link, when it is the effective user's.
std::optional<UniqueFd> open_own_folder(const std::string& path) {
  UniqueFd folder = open_folder(path);
  if (!folder.valid()) return std::nullopt;
  struct stat info;
  if (::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid()) {
    errno = EPERM;
    return std::nullopt;
  }
  return folder;
}

std::string identity_of(const struct stat& info) {
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "\n";
}

bool same_entry(const std::string& path, std::string_view identity) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && identity_of(info) == identity;
}

// What accept_unpack recorded in `staging`, when the record is a file of the effective user's.
std::optional<std::string> accepted_identity(const std::string& staging) {
  UniqueFd mark(::open(join_path(staging, ACCEPTED_MARK).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (!mark.valid() || ::fstat(mark.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid())
    return std::nullopt;
  std::optional<std::string> record = read_up_to(mark.get(), MARK_LIMIT);
  if (!record || record->empty()) return std::nullopt;
  const std::string& text = *record;
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || text.back() != '\n' ||
      !parse_decimal(std::string_view(text).substr(0, colon)) ||
      !parse_decimal(std::string_view(text).substr(colon + 1, text.size() - colon - 2)))
    return std::nullopt;
  return record;
}

} // namespace

std::string staging_name(pid_t pid) { return STAGING_PREFIX + std::to_string(pid); }

void remove_everything_at(const std::string& path) {
  open_up_folders(path);
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::optional<StagingFolder> StagingFolder::create(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return std::nullopt;
  std::optional<UniqueFd> folder = open_own_folder(path);
  // The mask may have taken the owner's own rights; others get none whatever it says.
  if (!folder || ::fchmod(folder->get(), 0700) != 0 ||
      ::flock(folder->get(), LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::rmdir(path.c_str());
    errno = error;
    return std::nullopt;
  }
  return StagingFolder(path, std::move(*folder));
}

Status StagingFolder::accept_unpack() {
  auto failed = [] { return InstallError::save(io_error_description(errno)); };
  if (::fchmod(folder_.get(), 0700) != 0) return failed();
  std::string mark_path = join_path(path_, ACCEPTED_MARK);
  // The archive may hold an entry of that name; only the record written here counts.
  remove_everything_at(mark_path);
  struct stat bundle;
  if (::lstat(join_path(path_, bundle_name()).c_str(), &bundle) != 0) return failed();
  UniqueFd mark(::openat(folder_.get(), ACCEPTED_MARK,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!mark.valid()) return failed();
  return write_whole(mark.get(), identity_of(bundle));
}

std::optional<UniqueFd> lock_abandoned_staging(const std::string& staging) {
  std::optional<UniqueFd> folder = open_own_folder(staging);
  if (!folder || ::flock(folder->get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return folder;
}

bool still_worked_in(const std::string& path) {
  UniqueFd folder = open_folder(path);
  return folder.valid() && ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool is_complete_bundle(const std::string& bundle) { return path_exists(executable_in(bundle)); }

std::optional<std::string> movable_copy(const std::string& staging) {
  std::optional<std::string> accepted = accepted_identity(staging);
  if (!accepted) return std::nullopt;
  std::string parked = join_path(staging, PARKED_NAME);
  if (is_complete_bundle(parked)) return parked;
  // After an exchange the old copy lies here under the new bundle's name: only the very bundle
  // the unpack made counts.
  std::string fresh = join_path(staging, bundle_name());
  if (same_entry(fresh, *accepted) && is_complete_bundle(fresh)) return fresh;
  return std::nullopt;
}

bool holds_the_only_copy(const std::string& folder, const std::string& staging) {
  if (!is_real_folder(staging) || is_complete_bundle(join_path(folder, bundle_name())))
    return false;
  return movable_copy(staging).has_value();
}

} // namespace vorly_installer
