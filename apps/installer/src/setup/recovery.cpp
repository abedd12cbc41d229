#include "recovery.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/decimal.h"
#include "common/lookup.h"
#include "common/paths.h"
#include "staging.h"

namespace vorly_installer {
namespace {

namespace fs = std::filesystem;

// The process that made a staging folder of this name, or none when the name is not one.
std::optional<pid_t> staging_owner(std::string_view name) {
  std::string_view prefix = STAGING_PREFIX;
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view digits = name.substr(prefix.size());
  // Only the form staging_name writes: no sign, no leading zero.
  if (digits.empty() || digits[0] < '1' || digits[0] > '9') return std::nullopt;
  std::optional<std::uint64_t> pid = parse_decimal(digits, INT_MAX);
  if (!pid) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// A process of another user answers EPERM: it runs, and its folder is its own business.
bool still_runs(pid_t pid) {
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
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
    // Held until the folder has been dealt with, so that no other install works on it meanwhile.
    std::optional<UniqueFd> lock = lock_abandoned_staging(staging);
    if (!lock) continue;
    if (!is_complete_bundle(target)) {
      // When the rename fails (someone else's entry is in the way), the copy stays where it is.
      if (std::optional<std::string> copy = movable_copy(staging))
        (void)::rename(copy->c_str(), target.c_str());
    }
    if (!holds_the_only_copy(folder, staging)) remove_everything_at(staging);
  }
}

} // namespace

void recover_stranded_copies(const Settings& config) {
  for (const std::string& folder : application_dirs(config)) recover_in(folder);
}

} // namespace vorly_installer
