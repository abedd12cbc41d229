#include "staging.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/lookup.h"
#include "common/paths.h"

namespace vorly_installer {
namespace {

namespace fs = std::filesystem;

bool entry_exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_real_folder(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_complete_bundle(const std::string& bundle) { return path_exists(executable_in(bundle)); }

// The process that made a staging folder of this name, or none when the name is not one.
std::optional<pid_t> staging_owner(std::string_view name) {
  std::string_view prefix = STAGING_PREFIX;
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return std::nullopt;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

// A process of another user answers EPERM: it runs, and its folder is its own business.
bool still_runs(pid_t pid) {
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Gives the owner every right on the folders below `path`, so that read-only folders (as an
// archive may hold them) can be emptied too. Symbolic links are never followed.
void open_up_folders(const fs::path& path) {
  std::error_code ignored;
  if (fs::symlink_status(path, ignored).type() != fs::file_type::directory) return;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (fs::directory_iterator it(path, ignored), end; !ignored && it != end; it.increment(ignored))
    open_up_folders(it->path());
}

void recover_in(const std::string& folder) {
  std::string target = join_path(folder, bundle_name());
  std::vector<std::string> leftovers;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    std::optional<pid_t> owner = staging_owner(name);
    if (owner && !still_runs(*owner)) leftovers.push_back(join_path(folder, name));
  }
  for (const std::string& staging : leftovers) {
    if (!is_real_folder(staging)) continue;
    if (!entry_exists(target)) {
      // The old copy first: it is what the user had before the install that was cut short.
      for (const std::string& kept : {std::string(PARKED_NAME), bundle_name()}) {
        std::string copy = join_path(staging, kept);
        if (is_complete_bundle(copy) && ::rename(copy.c_str(), target.c_str()) == 0) break;
      }
    }
    if (!holds_the_only_copy(folder, staging)) remove_everything_at(staging);
  }
}

} // namespace

std::string staging_name(pid_t pid) { return STAGING_PREFIX + std::to_string(pid); }

void remove_everything_at(const std::string& path) {
  open_up_folders(path);
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool holds_the_only_copy(const std::string& folder, const std::string& staging) {
  if (!is_real_folder(staging) || entry_exists(join_path(folder, bundle_name()))) return false;
  return is_complete_bundle(join_path(staging, PARKED_NAME)) ||
         is_complete_bundle(join_path(staging, bundle_name()));
}

void recover_stranded_copies(const Settings& config) {
  for (const std::string& folder : application_dirs(config)) recover_in(folder);
}

} // namespace vorly_installer
