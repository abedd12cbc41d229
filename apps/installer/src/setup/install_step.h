// The installation step: puts a verified release archive in place as the installed "Vorly.app",
// after the running copies have been stopped. It runs as one blocking job of the runtime, on a
// thread of its own, and cannot be cancelled.
#pragma once

#include <string>

#include "common/install_error.h"
#include "common/result.h"
#include "common/settings.h"
#include "vshell/app.h"

namespace vorly_installer {

// The blocking body of the step: first puts back a copy that an install ended half-way left in
// its staging folder, and clears such folders (recover_stranded_copies); then stops the running
// copies (StillOpen when one remains), sends "install", picks the first Applications folder that
// takes a staging folder ".vorly-setup-PID" (only the installed copy's folder when there is one;
// 0700 and locked while the step works in it), unpacks `archive` there with tar, records the
// accepted unpack, swaps the new bundle in with a way back (file_moves()) and removes the staging
// folder. Returns success, StillOpen, Save or Stopped. Never deletes `archive`.
// `desktop_shortcut` is carried along only: the step makes no shortcut or other file for it.
Status install_app(const vshell::AppHandle& app, const std::string& archive, bool desktop_shortcut,
                   const Settings& config);

// Save whose detail is the description of the I/O error `error_number`.
InstallError save_error(int error_number);

} // namespace vorly_installer
