// TERM, INT and HUP around installation steps.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "common/process.h"
#include "fixtures/harness.h"
#include "setup/ending_signals.h"

namespace {

using nlohmann::json;

// Passing null as the new set reads the calling thread's mask without changing it.
bool blocked_here(int signal) {
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

// Signal masks pass through fork and exec, so the child's empty SigBlk shows run_child starts it
// with none blocked even while the step blocks them in its thread.
TEST(StepInProgress, BlocksTheEndingSignalsInItsThreadButNotInItsChildren) {
  std::string child_mask;
  bool blocked_during = false, blocked_after = true;
  // A separate thread keeps the mask change out of the test's own thread; blocked_after starts
  // true so a missing assignment fails.
  std::thread step_thread([&] {
    {
      vorly_installer::StepInProgress step;
      blocked_during = blocked_here(SIGTERM) && blocked_here(SIGINT) && blocked_here(SIGHUP);
      // tar, pgrep, ps and kill are started like this from the step's thread.
      child_mask = vorly_installer::run_child(
                       "/bin/grep", {"^SigBlk:", "/proc/self/status"}, vorly_installer::Stdio::Null,
                       vorly_installer::Stdio::Capture, vorly_installer::Stdio::Null)
                       .output;
    }
    // Checked after the step has gone out of scope, so all three must be unblocked again.
    blocked_after = blocked_here(SIGTERM) || blocked_here(SIGINT) || blocked_here(SIGHUP);
  });
  step_thread.join();
  EXPECT_TRUE(blocked_during);
  EXPECT_FALSE(blocked_after);
  EXPECT_EQ(child_mask, "SigBlk:\t0000000000000000\n");
}

TEST(EndingSignals, OutsideAStepTheyEndTheProgramAtOnce) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    vorly_test::Harness harness({"--release-base-url", "http://127.0.0.1:9"});
    harness.send(1, "cancel_install", json::object());
    // Waiting for a reply means the signal comes only after the program has started and read its
    // input.
    ASSERT_TRUE(harness.reply_to(1)); // it runs and reads its input
    harness.signal(signal);
    int status = harness.wait_end();
    // WTERMSIG must equal the signal sent, so the process died of it rather than exiting by
    // itself.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " " << status;
  }
}

} // namespace
