// Waiting for the installation job and deleting the archive file once it has returned.
#pragma once

#include <string>

#include "common/result.h"
#include "vshell/runtime.h"

namespace vorly_installer {

// Waits for `job`. Its result is returned and the archive file deleted (errors ignored); when
// the job ended abnormally the result is Stopped with the runtime's description and the file
// stays.
Status finish_install_step(vshell::Job<Status> job, const std::string& archive);

} // namespace vorly_installer
