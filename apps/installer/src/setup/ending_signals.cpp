#include "ending_signals.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace vorly_installer {
namespace {

constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// Lock-free atomics, so that the handler may touch them.
std::atomic<int> steps_running{0};
std::atomic<int> held_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : ENDING_SIGNALS) sigaddset(&set, signal);
  return set;
}

// Ends the process by `signal` as its default action would. Async-signal-safe.
void end_by(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(signal);
}

extern "C" void on_ending_signal(int signal) {
  int saved_errno = errno;
  int none = 0;
  held_signal.compare_exchange_strong(none, signal);
  // A step that ends after the store above sees the signal and ends the program itself.
  if (steps_running.load() == 0) end_by(signal);
  errno = saved_errno;
}

} // namespace

void defer_ending_signals_during_steps() {
  for (int signal : ENDING_SIGNALS) {
    struct sigaction current = {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
  }
}

StepInProgress::StepInProgress() {
  sigset_t set = ending_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
  steps_running.fetch_add(1);
}

StepInProgress::~StepInProgress() {
  // A signal handled after this decrement ends the program in its handler; one handled before
  // it is seen below.
  if (steps_running.fetch_sub(1) == 1) {
    if (int signal = held_signal.load()) end_by(signal);
  }
  pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

} // namespace vorly_installer
