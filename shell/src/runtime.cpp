/*
 * Starts detached threads and counts them in a process-wide tracker, as tasks or as blocking jobs,
 * so callers can wait until none are running. start_thread raises the count before the thread
 * starts and lowers it, with a notification, once the body has ended and been dropped. wait_idle
 * waits for both counts to reach zero, and wait_blocking_idle waits only for jobs. spawn numbers
 * each task and writes a report of any exception escaping it to stderr.
 */
#include "vshell/runtime.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace vshell {
namespace {

struct Tracker {
  std::mutex mutex;
  std::condition_variable changed;
  int tasks = 0;
  int jobs = 0;
};

Tracker& tracker() {
  // Never destroyed: detached threads may still finish while the process ends.
  static auto* instance = new Tracker;
  return *instance;
}

std::atomic<unsigned long> task_numbers{0};

} // namespace

namespace runtime_detail {

// Pre-increment, so the first task is numbered 1; atomic, so threads may number tasks at the same
// time.
unsigned long next_task_number() { return ++task_numbers; }

std::string describe_failure(unsigned long task, std::exception_ptr error) {
  std::string message = "task " + std::to_string(task) + " ended abnormally";
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    message += std::string(" with message \"") + e.what() + "\"";
  } catch (...) {
  }
  return message;
}

void start_thread(std::function<void()> body, bool blocking) {
  Tracker& t = tracker();
  {
    std::lock_guard lock(t.mutex);
    (blocking ? t.jobs : t.tasks)++;
  }
  auto finish = [blocking] {
    Tracker& t = tracker();
    std::lock_guard lock(t.mutex);
    (blocking ? t.jobs : t.tasks)--;
    t.changed.notify_all();
  };
  try {
    std::thread([body = std::move(body), finish]() mutable {
      body();
      body = nullptr; // drop what the task held before it counts as ended
      finish();
    }).detach();
  } catch (...) {
    // When the thread cannot be created, the count raised above is taken back before the error is
    // passed on.
    finish();
    throw;
  }
}

} // namespace runtime_detail

void spawn(std::function<void()> task) {
  unsigned long number = runtime_detail::next_task_number();
  runtime_detail::start_thread(
      [task = std::move(task), number] {
        try {
          task();
        } catch (...) {
          std::string report =
              runtime_detail::describe_failure(number, std::current_exception()) + "\n";
          (void)std::fputs(report.c_str(), stderr);
        }
      },
      false);
}

void wait_idle() {
  Tracker& t = tracker();
  std::unique_lock lock(t.mutex);
  t.changed.wait(lock, [&] { return t.tasks == 0 && t.jobs == 0; });
}

void wait_blocking_idle() {
  Tracker& t = tracker();
  std::unique_lock lock(t.mutex);
  t.changed.wait(lock, [&] { return t.jobs == 0; });
}

} // namespace vshell
