// Exceptions must not unwind through the C frames of GLib, GTK and WebKit: that ends the process
// (or leaves their state half changed). Each callback they make runs its C++ work through this.
#pragma once

#include <utility>

namespace vshell::gtk {

// Runs `work` and drops any exception it throws; what it leaves unanswered is answered by the
// reply handles' own end. True when `work` ended normally.
template <class Work> bool contained(Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace vshell::gtk
