// TERM, INT and HUP end the program at once, as they do by default, except while an installation
// step runs: a step cut short can leave the installed copy half-moved, so the step is let finish
// and the program ends by the signal right after it.
#pragma once

#include <signal.h>

namespace vorly_installer {

// Installs the handlers of the three signals. Called once at start, before any thread runs. A
// signal the program was started with ignored (as nohup does for HUP) stays ignored.
void defer_ending_signals_during_steps();

// Marks an installation step as running for the life of the object, on the step's own thread,
// and blocks the three signals in that thread so that their handler runs elsewhere and the
// step's waits are not interrupted. When the last running step ends and one of them arrived
// meanwhile, the program ends by it before the destructor returns. Child processes started by
// the step do not inherit the blocked signals (see run_child).
class StepInProgress {
public:
  StepInProgress();
  StepInProgress(const StepInProgress&) = delete;
  StepInProgress& operator=(const StepInProgress&) = delete;
  ~StepInProgress();

private:
  sigset_t previous_mask_;
};

} // namespace vorly_installer
