/*
 * Runs install_app as a blocking job with the ending signals deferred while it runs, then collects
 * its result and deletes the archive file unless the job itself failed.
 */
#include "install_handoff.h"

#include <unistd.h>

#include "setup/ending_signals.h"
#include "setup/install_step.h"

namespace vorly_installer {

vshell::Job<Status> spawn_install_step(std::string archive, bool desktop_shortcut,
                                       StepContext context) {
  return vshell::spawn_blocking<Status>(
      [archive = std::move(archive), desktop_shortcut, context = std::move(context)] {
        // Held for the whole install_app call; its lifetime marks the step as in progress.
        StepInProgress step;
        return install_app(archive, desktop_shortcut, context);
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
