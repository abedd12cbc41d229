// The installation step: puts a verified release archive in place as the installed "Vorly.app",
// after the running copies have been stopped. It runs as one blocking job of the runtime, on a
// thread of its own, and cannot be cancelled.
#pragma once

#include <string>

#include "bundle_swap.h"
#include "common/progress.h"
#include "common/result.h"
#include "common/settings.h"

namespace vorly_installer {

// What the step is given by whoever runs it: the program, the harness, a test.
struct StepContext {
  Settings config;
  ProgressSink progress; // receives "closing" and "install"
  FileMoves moves = system_file_moves();
  // The page's choice, carried along only: the step makes no shortcut or other file for it.
  bool desktop_shortcut = false;
};

// The blocking body of the step: first puts back a copy that an install ended half-way left in
// its staging folder, and clears such folders (recover_stranded_copies); then stops the running
// copies (StillOpen when one remains), sends "install", picks the first Applications folder that
// takes a staging folder (only the installed copy's folder when there is one; a missing one is
// made, writable for its owner alone; see StagingFolder::create), unpacks `archive` into it with
// tar, accepts the unpacked bundle, swaps it in with a way back (context.moves) and removes the
// staging folder. All of that through the descriptors of the folders it opened, never through a
// name someone else could swap. Returns success, StillOpen, Save or Stopped. Never deletes
// `archive`.
Status install_app(const std::string& archive, const StepContext& context);

} // namespace vorly_installer
