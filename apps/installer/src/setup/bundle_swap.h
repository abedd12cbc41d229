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

// rename(2)'s contract: 0, or -1 with errno set. A parameter so that tests can make a chosen
// rename fail, which no file permission can do for the way back alone.
using RenameFunction = std::function<int(const char* from, const char* to)>;

// When something exists at `target` (following symbolic links) it is renamed to `parked`; then
// `new_bundle` is renamed to `target`. When that fails, the parked bundle is renamed back.
// Save with the error's description when the old bundle cannot be parked or the new one cannot
// be moved in (the latter whatever the way back did).
SwapOutcome swap_bundle(const std::string& new_bundle, const std::string& target,
                        const std::string& parked, const RenameFunction& rename = ::rename);

} // namespace vorly_installer
