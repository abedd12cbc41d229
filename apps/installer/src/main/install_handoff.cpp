#include "install_handoff.h"

#include <unistd.h>

#include "setup/ending_signals.h"
#include "setup/install_step.h"

namespace vorly_installer {

vshell::Job<Status> spawn_install_step(vshell::AppHandle app, std::string archive,
                                       bool desktop_shortcut, Settings config) {
  return vshell::spawn_blocking<Status>([app = std::move(app), archive = std::move(archive),
                                         desktop_shortcut, config = std::move(config)] {
    StepInProgress step;
    return install_app(app, archive, desktop_shortcut, config);
  });
}

Status finish_install_step(vshell::Job<Status> job, const std::string& archive) {
  Status result = success();
  try {
    result = job.get();
  } catch (const vshell::JobFailed& failure) {
    return InstallError::stopped(failure.what());
  }
  ::unlink(archive.c_str());
  return result;
}

} // namespace vorly_installer
