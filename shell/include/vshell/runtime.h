// The task runtime: long tasks on threads of their own, blocking jobs whose result is awaited.
// Every thread it starts is counted, so the process can wait for them before it ends.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <variant>

namespace vshell {

// Thrown from a job's future when the job ended abnormally; what() is the runtime's description.
class JobFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace runtime_detail {
void start_thread(std::function<void()> body, bool blocking);
unsigned long next_task_number();
// The one description of an abnormal end: "task N ended abnormally", with the exception's
// message when it has one.
std::string describe_failure(unsigned long task, std::exception_ptr error);
} // namespace runtime_detail

// Starts `task` on a thread of its own; nobody waits for it. An exception escaping the task ends
// only that task, and its description is written as a line on standard error.
void spawn(std::function<void()> task);

// The awaited end of a blocking job: its result, or the runtime's description of an abnormal end.
// The failure travels as text and the exception is made in the waiting thread, so no exception
// object is shared between threads.
template <class T> class Job {
public:
  Job() = default;
  explicit Job(std::future<std::variant<T, std::string>> future) : future_(std::move(future)) {}

  // Waits for the job. Throws JobFailed when the job ended abnormally.
  T get() {
    std::variant<T, std::string> end = future_.get();
    if (end.index() == 1) throw JobFailed(std::get<1>(end));
    return std::move(std::get<0>(end));
  }

private:
  std::future<std::variant<T, std::string>> future_;
};

// Starts `job` on a thread of its own and returns the handle to wait for it.
template <class T> Job<T> spawn_blocking(std::function<T()> job) {
  using End = std::variant<T, std::string>;
  auto promise = std::make_shared<std::promise<End>>();
  Job<T> handle(promise->get_future());
  unsigned long number = runtime_detail::next_task_number();
  runtime_detail::start_thread(
      [promise, number, job = std::move(job)]() mutable {
        End end{std::in_place_index<1>};
        try {
          end.template emplace<0>(job());
        } catch (...) {
          end.template emplace<1>(
              runtime_detail::describe_failure(number, std::current_exception()));
        }
        promise->set_value(std::move(end));
      },
      true);
  return handle;
}

// Blocks until no task and no job started through this runtime is running.
void wait_idle();
// Blocks until no blocking job is running (tasks may go on).
void wait_blocking_idle();

} // namespace vshell
