// Starting the installation step as a job, waiting for it and deleting the archive file once it
// has returned.
#pragma once

#include <string>

#include "common/result.h"
#include "setup/install_step.h"
#include "vshell/runtime.h"

namespace vorly_installer {

// Starts `install_app` as a blocking job on a thread of its own; the job owns the three values.
// get() on the handle gives the job's result, or throws vshell::JobFailed when the job ended
// abnormally. TERM, INT or HUP arriving meanwhile end the program only once the job has returned
// (StepInProgress).
vshell::Job<Status> spawn_install_step(std::string archive, bool desktop_shortcut,
                                       StepContext context);

// Waits for `job`. Its result is returned and the archive file deleted (errors ignored); when
// the job ended abnormally the result is Stopped with the runtime's description and the file
// stays.
Status finish_install_step(vshell::Job<Status> job, const std::string& archive);

} // namespace vorly_installer
