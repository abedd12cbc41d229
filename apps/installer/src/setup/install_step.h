// The installation step: puts a verified release archive in place as the installed "Vorly.app",
// after the running copies have been stopped. It runs as one job on the runtime's blocking pool
// and cannot be cancelled.
#pragma once

#include <string>

#include "common/install_error.h"
#include "common/result.h"
#include "common/settings.h"
#include "vshell/app.h"
#include "vshell/runtime.h"

namespace vorly_installer {

// Starts `install_app` as a job on the blocking pool; the job owns the three values. get() on
// the handle gives the job's result, or throws vshell::JobFailed when the job ended abnormally.
// TERM, INT or HUP arriving meanwhile end the program only once the job has returned
// (StepInProgress).
vshell::Job<Status> spawn_install_step(vshell::AppHandle app, std::string archive,
                                       bool desktop_shortcut);

// The blocking body of the step: first puts back a copy that an install ended half-way left in
// its staging folder, and clears such folders (recover_stranded_copies); then stops the running
// copies (StillOpen when one remains), sends "install", picks the first Applications folder that
// takes a staging folder ".vorly-setup-PID" (only the installed copy's folder when there is one),
// unpacks `archive` there with tar, swaps the new bundle in with a way back (file_moves()) and
// removes the staging folder. Returns success, StillOpen, Save or Stopped. Never deletes
// `archive`. `desktop_shortcut` is carried along only: the step makes no shortcut or other file
// for it.
Status install_app(const vshell::AppHandle& app, const std::string& archive, bool desktop_shortcut,
                   const Settings& config = settings());

// Save whose detail is the description of the I/O error `error_number`.
InstallError save_error(int error_number);

} // namespace vorly_installer
