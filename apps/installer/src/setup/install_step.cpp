#include "install_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "bundle_swap.h"
#include "common/lookup.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/progress.h"
#include "recovery.h"
#include "running_copies.h"
#include "staging.h"

namespace vorly_installer {
namespace {

constexpr const char* NO_FOLDER = "there is no Applications folder Vorly can be added to";
constexpr const char* NOT_UNPACKED = "the download could not be unpacked";

// The folder that holds `path`: its last component and the slashes around it taken off; "/"
// stays "/", and a path without a folder part gives "".
std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  path.resize(slash);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path.empty() ? "/" : path;
}

// mkdir -p with mode 0777 before the file-creation mask; an existing folder is fine.
bool create_folder_with_parents(const std::string& path) {
  if (path.empty()) return true;
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errno != ENOENT) return is_folder(path);
  std::string parent = parent_of(path);
  if (parent.empty() || parent == path || !create_folder_with_parents(parent)) return false;
  return ::mkdir(path.c_str(), 0777) == 0 || is_folder(path);
}

std::vector<std::string> candidate_folders(const Settings& config) {
  if (std::optional<std::string> installed = find_installed_app(config))
    return {parent_of(*installed)};
  return application_dirs(config);
}

// The first candidate in which a fresh staging folder could be made, with that folder.
struct Destination {
  std::string folder;
  StagingFolder staging;
};

std::optional<Destination> make_staging_folder(const Settings& config) {
  const std::string name = staging_name(::getpid());
  for (const std::string& candidate : candidate_folders(config)) {
    if (!create_folder_with_parents(candidate)) continue;
    std::string path = join_path(candidate, name);
    // A leftover of an earlier run that had the same process identifier, unless the user's only
    // copy is still in it (it could not be moved back) or that run's tar still writes into it:
    // then this folder is not used.
    if (!still_worked_in(path) && !holds_the_only_copy(candidate, path)) remove_everything_at(path);
    std::optional<StagingFolder> staging = StagingFolder::create(path);
    if (!staging) continue;
    return Destination{candidate, std::move(*staging)};
  }
  return std::nullopt;
}

// tar is handed the staging folder's lock, so that the folder stays locked for as long as tar
// writes into it, even when this program is killed meanwhile.
Status unpack(const std::string& archive, StagingFolder& staging, const Settings& config) {
  ChildRun tar = run_child(config.tools.tar, {"-xzf", archive, "-C", staging.path()},
                           Stdio::Inherit, Stdio::Null, Stdio::Null, staging.lock_fd());
  if (!tar.started()) return InstallError::stopped(io_error_description(tar.start_error));
  if (!tar.succeeded()) return InstallError::stopped(NOT_UNPACKED);
  if (!is_complete_bundle(join_path(staging.path(), bundle_name())))
    return InstallError::stopped(NOT_UNPACKED);
  return staging.accept_unpack();
}

} // namespace

Status install_app(const std::string& archive, [[maybe_unused]] bool desktop_shortcut,
                   const StepContext& context) {
  const Settings& config = context.config;
  // Before the installed copy is looked for: an install that was ended between the two moves of
  // its swap may have left it parked in its staging folder.
  recover_stranded_copies(config);

  std::string app_path =
      find_installed_app(config).value_or(join_path(config.system_applications_dir, bundle_name()));
  Status stopped = stop_running_copies(context.progress, executable_in(app_path), config);
  if (!stopped) return stopped;

  context.progress(InstallProgress::install());

  std::optional<Destination> destination = make_staging_folder(config);
  if (!destination) return InstallError::save(NO_FOLDER);

  const std::string& staging = destination->staging.path();
  Status result = unpack(archive, destination->staging, config);
  bool keep_staging = false;
  if (result) {
    SwapOutcome swap = swap_bundle(join_path(staging, bundle_name()),
                                   join_path(destination->folder, bundle_name()),
                                   join_path(staging, PARKED_NAME), context.moves);
    result = std::move(swap.result);
    // The parked bundle inside is then the user's only copy; deleting it would lose the app.
    keep_staging = swap.old_copy_stranded;
  }
  if (!keep_staging) remove_everything_at(staging);
  return result;
}

} // namespace vorly_installer
