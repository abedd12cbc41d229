// The native end of the page's four commands: release_info, start_install, cancel_install and
// open_vorly. Runs on the shell's main thread, one call at a time, and never waits for long work.
#pragma once

#include "tasks.h"
#include "vshell/app.h"

namespace vorly_installer {

// The shell's command handler. True when `call` names one of the four commands; the call is then
// answered exactly once (now, or later by the release_info task).
bool dispatch_command(vshell::Invoke& call);

// The same with the two task bodies given; tests use it to replace them.
bool dispatch_command_with(vshell::Invoke& call, const TaskBodies& bodies);

} // namespace vorly_installer
