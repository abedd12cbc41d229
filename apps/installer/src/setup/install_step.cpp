#include "install_step.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "bundle_swap.h"
#include "common/installed_app.h"
#include "common/own_folders.h"
#include "common/paths.h"
#include "common/process.h"
#include "common/progress.h"
#include "common/unique_fd.h"
#include "recovery.h"
#include "running_copies.h"
#include "staging.h"

namespace vorly_installer {
namespace {

constexpr const char* NO_FOLDER = "there is no Applications folder Vorly can be added to";
// A folder the step makes may be entered by others, never written to, whatever the file-creation
// mask lets through: whoever may write to it could swap what the step works on.
constexpr mode_t NEW_FOLDER_MODE = 0755;

// mkdir -p with NEW_FOLDER_MODE before the file-creation mask; an existing folder is fine.
bool create_folder_with_parents(const std::string& path) {
  if (path.empty()) return true;
  if (::mkdir(path.c_str(), NEW_FOLDER_MODE) == 0) return true;
  if (errno != ENOENT) return is_folder(path);
  std::optional<PathSplit> split = split_path(path);
  if (!split || split->folder == path || !create_folder_with_parents(split->folder)) return false;
  return ::mkdir(path.c_str(), NEW_FOLDER_MODE) == 0 || is_folder(path);
}

std::vector<std::string> candidate_folders(const Settings& config) {
  if (std::optional<std::string> installed = find_installed_app(config)) {
    std::optional<PathSplit> split = split_path(*installed);
    return {split ? split->folder : std::string(".")};
  }
  return application_dirs(config);
}

// A fresh staging folder in the first candidate where one could be made, held open.
std::optional<StagingFolder> make_staging_folder(const Settings& config) {
  for (const std::string& candidate : candidate_folders(config)) {
    if (!create_folder_with_parents(candidate)) continue;
    UniqueFd folder = open_folder(candidate);
    if (!folder.valid()) continue;
    if (std::optional<StagingFolder> staging = StagingFolder::create(folder.get())) return staging;
  }
  return std::nullopt;
}

// tar works in the unpack folder itself, which it is started in, so a name swapped meanwhile
// changes nothing of what it writes; it is handed the staging folder's lock, so that the folder
// stays locked for as long as tar writes into it, even when this program is killed meanwhile.
// What it unpacks belongs to the user who runs the installer, whoever the archive names.
Status unpack(const std::string& archive, StagingFolder& staging, const Settings& config) {
  ChildRun tar = run_child(config.tools.tar, {"--no-same-owner", "-xzf", archive}, Stdio::Inherit,
                           Stdio::Null, Stdio::Null, staging.fd(), staging.unpack_fd());
  if (!tar.started()) return InstallError::stopped(io_error_description(tar.start_error));
  if (!tar.succeeded()) return InstallError::stopped(NOT_UNPACKED);
  return staging.accept_unpack();
}

// `path` from the program's current folder, which tar does not share.
std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
  return here ? join_path(here.get(), path) : path;
}

} // namespace

Status install_app(const std::string& archive, const StepContext& context) {
  const Settings& config = context.config;
  // Before the installed copy is looked for: an install that was ended between the two moves of
  // its swap may have left it parked in its staging folder.
  recover_stranded_copies(config);

  std::string app_path =
      find_installed_app(config).value_or(join_path(config.system_applications_dir, bundle_name()));
  Status stopped = stop_running_copies(context.progress, executable_in(app_path), config);
  if (!stopped) return stopped;

  context.progress(InstallProgress::install());

  std::optional<StagingFolder> staging = make_staging_folder(config);
  if (!staging) return InstallError::save(NO_FOLDER);

  Status result = unpack(absolute(archive), *staging, config);
  bool keep_staging = false;
  if (result) {
    SwapOutcome swap = swap_bundle(staging->fd(), staging->destination_fd(), context.moves);
    result = std::move(swap.result);
    // The parked bundle inside is then the user's only copy; deleting it would lose the app.
    keep_staging = swap.old_copy_stranded;
  }
  if (!keep_staging) staging->remove();
  return result;
}

} // namespace vorly_installer
