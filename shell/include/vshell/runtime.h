// The task runtime: long tasks on threads of their own, blocking jobs whose result is awaited.
// Every thread it starts is counted, so the process can wait for them before it ends.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>

namespace vshell {

// Thrown from a job's future when the job ended abnormally; what() is the runtime's description.
class JobFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace runtime_detail {
void start_thread(std::function<void()> body, bool blocking);
unsigned long next_job_number();
std::string describe_failure(unsigned long job, std::exception_ptr error);
} // namespace runtime_detail

// Starts `task` on a thread of its own; nobody waits for it. An exception escaping the task is
// reported on standard error and ends only that task.
void spawn(std::function<void()> task);

// Starts `job` on a thread of its own and returns its future. When the job throws, the future
// throws JobFailed describing that end.
template <class T> std::future<T> spawn_blocking(std::function<T()> job) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> result = promise->get_future();
  unsigned long number = runtime_detail::next_job_number();
  runtime_detail::start_thread(
      [promise, number, job = std::move(job)]() mutable {
        try {
          if constexpr (std::is_void_v<T>) {
            job();
            promise->set_value();
          } else {
            promise->set_value(job());
          }
        } catch (...) {
          promise->set_exception(std::make_exception_ptr(
              JobFailed(runtime_detail::describe_failure(number, std::current_exception()))));
        }
      },
      true);
  return result;
}

// Blocks until no task and no job started through this runtime is running.
void wait_idle();
// Blocks until no blocking job is running (tasks may go on).
void wait_blocking_idle();

} // namespace vshell
