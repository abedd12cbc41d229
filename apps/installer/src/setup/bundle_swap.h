// Putting an accepted bundle in the place of the installed one, with a way back.
#pragma once

#include <functional>

#include "common/result.h"

namespace vorly_installer {

struct SwapOutcome {
  Status result;
  // The new bundle could not be moved in and the parked old bundle could not be moved back:
  // the parked bundle is then the user's only copy of the application.
  bool old_copy_stranded = false;
};

// The two ways the swap moves entries, each an entry in one open folder to a name in another,
// with renameat(2)'s contract (0, or -1 with errno set): a rename, and the system's exchange of
// two existing entries in one step (platform::exchange_at). Parameters so that tests can make a
// chosen move fail, which no file permission can do for the way back alone, and the harness can
// hold the program between two moves.
using MoveFunction =
    std::function<int(int from_folder, const char* from, int to_folder, const char* to)>;
struct FileMoves {
  MoveFunction rename;
  MoveFunction exchange;
};

// The system's rename and exchange.
FileMoves system_file_moves();

// Swaps the accepted "Vorly.app" of the open staging folder `staging` in as "Vorly.app" of the
// open folder `destination`, the target. When something exists at the target (following symbolic
// links), the two are exchanged in one step, so that a complete bundle is at the target at every
// moment; the old bundle then lies in the staging folder under the new one's name, and goes with
// it. When the exchange fails (the system or the file system has none, or refuses it) nothing
// has moved, and two renames follow instead: the target to "previous.app" in the staging folder,
// then the new bundle to the target; when the second fails, the parked bundle is renamed back.
// Save with the error's description when the old bundle cannot be parked or the new one cannot be
// moved in (the latter whatever the way back did).
SwapOutcome swap_bundle(int staging, int destination, const FileMoves& moves = system_file_moves());

} // namespace vorly_installer
