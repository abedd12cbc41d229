// The two long jobs the dispatcher starts, and the seam through which tests replace them.
#pragma once

#include <functional>
#include <optional>

#include "common/release.h"
#include "common/result.h"
#include "common/settings.h"
#include "installer.h"
#include "setup/install_step.h"
#include "vshell/app.h"
#include "vshell/runtime.h"

namespace vorly_installer {

// The release lookup, with the settings of the app's Installer: answers `call` itself when it is
// done.
void release_info_task(const vshell::Invoke& call);

// One install, from the release to the final progress event, with the settings and moves of
// `installer`, which must outlive the task (the dispatcher keeps it alive until the task returns).
void install_task(const vshell::AppHandle& app, const Installer& installer,
                  std::optional<Release> release, const CancelFlag& cancel, bool desktop_shortcut);

// The install task's hand-off to the installation step. spawn_install_step starts `install_app`
// as a blocking job on a thread of its own, which owns the two values; TERM, INT or HUP arriving
// meanwhile end the program only once the job has returned (StepInProgress).
// finish_install_step waits for `job`: its result is returned and the archive file deleted
// (errors ignored); when the job ended abnormally the result is Stopped with the runtime's
// description and the file stays.
vshell::Job<Status> spawn_install_step(std::string archive, StepContext context);
Status finish_install_step(vshell::Job<Status> job, const std::string& archive);

struct TaskBodies {
  std::function<void(vshell::Invoke)> release_info = release_info_task;
  std::function<void(vshell::AppHandle, const Installer&, std::optional<Release>, CancelFlag, bool)>
      install = install_task;
};

} // namespace vorly_installer
