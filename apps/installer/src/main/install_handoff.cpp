#include "install_handoff.h"

#include <unistd.h>

#include "vshell/runtime.h"

namespace vorly_installer {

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
