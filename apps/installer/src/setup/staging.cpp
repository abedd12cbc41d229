/*
 * Creates and takes over staging folders named STAGING_PREFIX plus a process id, optionally
 * followed by a dash and a fresh-name suffix. A StagingFolder holds a duplicate of the
 * destination's descriptor, its name and its folder's descriptor; create and take_fresh make a new
 * one with an UNPACK_NAME subfolder, take_abandoned adopts a leftover, and remove clears it
 * through those descriptors.
 */
#include "staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "common/decimal.h"
#include "common/installed_app.h"
#include "common/own_folders.h"

namespace vorly_installer {
namespace {

// Names tried before the step gives up on a folder: the plain one, then fresh ones, which no one
// can take all of in advance.
constexpr int NAME_ATTEMPTS = 8;

// So "42" passes while "042", "+42" and the empty text fail, as does any value above INT_MAX.
bool is_process_id(std::string_view digits) {
  // Only the form staging_name writes: no sign, no leading zero.
  return !digits.empty() && digits[0] >= '1' && digits[0] <= '9' &&
         parse_decimal(digits, INT_MAX).has_value();
}

} // namespace

std::string staging_name(pid_t pid) { return STAGING_PREFIX + std::to_string(pid); }

bool is_staging_name(std::string_view name) {
  std::string_view prefix = STAGING_PREFIX;
  if (name.substr(0, prefix.size()) != prefix) return false;
  // For "<prefix>123-abc" plain is "<prefix>123"; with no dash, substr(0, npos) keeps the whole
  // name and only the id is checked.
  std::size_t dash = name.find('-', prefix.size());
  std::string_view plain = name.substr(0, dash);
  return is_process_id(plain.substr(prefix.size())) &&
         (dash == std::string_view::npos || is_fresh_folder_name(name, plain));
}

std::optional<StagingFolder> StagingFolder::create(int destination) {
  std::string name = staging_name(::getpid());
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    if (attempt > 0) name = fresh_folder_name(staging_name(::getpid()));
    if (::mkdirat(destination, name.c_str(), S_IRWXU) != 0) {
      // Only a name already taken moves on to the next attempt; any other mkdirat failure ends
      // create with that errno.
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    if (std::optional<StagingFolder> made = take_fresh(destination, name)) return made;
  }
  errno = EEXIST;
  return std::nullopt;
}

std::optional<StagingFolder> StagingFolder::take_fresh(int destination, const std::string& name) {
  // The duplicate keeps the destination folder open for as long as the StagingFolder lives,
  // whatever the caller does with its own descriptor.
  UniqueFd holder(::fcntl(destination, F_DUPFD_CLOEXEC, 0));
  UniqueFd folder = hold_new_folder(destination, name);
  if (!holder.valid() || !folder.valid()) return std::nullopt;
  StagingFolder staging(std::move(holder), name, std::move(folder));
  if (::mkdirat(staging.fd(), UNPACK_NAME, S_IRWXU) == 0) {
    staging.unpack_ = hold_new_folder(staging.fd(), UNPACK_NAME);
    if (staging.unpack_.valid()) return staging;
  }
  // A folder whose unpack subfolder could not be made and held is removed again rather than handed
  // out.
  staging.remove();
  return std::nullopt;
}

std::optional<StagingFolder> StagingFolder::take_abandoned(int destination,
                                                           const std::string& name) {
  if (!is_staging_name(name)) return std::nullopt;
  UniqueFd holder(::fcntl(destination, F_DUPFD_CLOEXEC, 0));
  UniqueFd folder = hold_abandoned_folder(destination, name);
  if (!holder.valid() || !folder.valid()) return std::nullopt;
  return StagingFolder(std::move(holder), name, std::move(folder));
}

Status StagingFolder::accept_unpack() {
  const std::string bundle = bundle_name();
  if (!holds_its_executable(unpack_.get(), bundle)) return InstallError::stopped(NOT_UNPACKED);
  // The archive's "./" entry may have taken the owner's right to move things out of the folder.
  if (::fchmod(unpack_.get(), S_IRWXU) != 0 ||
      ::renameat(unpack_.get(), bundle.c_str(), folder_.get(), bundle.c_str()) != 0)
    return save_error(errno);
  return success();
}

std::optional<std::string> StagingFolder::movable_copy() const {
  // The parked old copy is chosen over a new bundle when both hold their executable.
  for (const std::string& name : {std::string(PARKED_NAME), bundle_name()})
    if (holds_its_executable(folder_.get(), name)) return name;
  return std::nullopt;
}

void StagingFolder::remove() {
  if (!folder_.valid()) return;
  // The unpack descriptor is released first; the folder's own stays open for remove_held_folder.
  unpack_.reset();
  (void)remove_held_folder(destination_.get(), name_, folder_.get());
}

} // namespace vorly_installer
