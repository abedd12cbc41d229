// The two long jobs the dispatcher starts, and the seam through which tests replace them.
#pragma once

#include <functional>
#include <optional>

#include "common/release.h"
#include "common/settings.h"
#include "installer.h"
#include "vshell/app.h"

namespace vorly_installer {

// The release lookup, with the settings of the app's Installer: answers `call` itself when it is
// done.
void release_info_task(const vshell::Invoke& call);

// One install, from the release to the final progress event, with the settings and moves of
// `installer`, which must outlive the task (the dispatcher keeps it alive until the task returns).
void install_task(const vshell::AppHandle& app, const Installer& installer,
                  std::optional<Release> release, const CancelFlag& cancel, bool desktop_shortcut);

struct TaskBodies {
  std::function<void(vshell::Invoke)> release_info = release_info_task;
  std::function<void(vshell::AppHandle, const Installer&, std::optional<Release>, CancelFlag, bool)>
      install = install_task;
};

} // namespace vorly_installer
