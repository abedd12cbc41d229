// Putting an unpacked bundle in the place of the installed one, with a way back.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace vorly_installer {

struct SwapOutcome {
  Status result;
  // The new bundle could not be moved in and the parked old bundle could not be moved back:
  // the parked bundle is then the user's only copy of the application.
  bool old_copy_stranded = false;
};

// The two ways the swap moves entries, each with rename(2)'s contract (0, or -1 with errno set):
// a rename, and the system's exchange of two existing paths in one step
// (platform::exchange_paths). Parameters so that tests can make a chosen move fail, which no
// file permission can do for the way back alone, and the harness can hold the program between
// two moves.
using MoveFunction = std::function<int(const char* from, const char* to)>;
struct FileMoves {
  MoveFunction rename;
  MoveFunction exchange;
};

// The system's rename and exchange.
FileMoves system_file_moves();

// When something exists at `target` (following symbolic links), `new_bundle` and `target` are
// exchanged in one step, so that a complete bundle is at the target at every moment; the old
// bundle is then at `new_bundle`'s path, in the staging folder, and goes with it. When the
// exchange fails (the system or the file system has none, or refuses it) nothing has moved, and
// the two renames follow instead: the target to `parked`, then `new_bundle` to `target`; when
// the second fails, the parked bundle is renamed back. Save with the error's description when the
// old bundle cannot be parked or the new one cannot be moved in (the latter whatever the way back
// did).
SwapOutcome swap_bundle(const std::string& new_bundle, const std::string& target,
                        const std::string& parked, const FileMoves& moves = system_file_moves());

} // namespace vorly_installer
