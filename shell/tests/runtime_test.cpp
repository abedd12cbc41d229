// How the runtime tells of a task or a job that ends with an exception: in one description.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>

#include "vshell/runtime.h"

namespace {

// Runs the job on the blocking pool and returns the JobFailed text thrown from get(). A job that
// returns normally yields a fixed sentence that none of the patterns match.
std::string job_failure(std::function<int()> job) {
  try {
    vshell::spawn_blocking<int>(std::move(job)).get();
  } catch (const vshell::JobFailed& failure) {
    return failure.what();
  }
  return "the job ended normally";
}

// Task numbers vary from run to run, so the patterns only require digits. Throwing a value that is
// not an exception (7) leaves off the message part.
TEST(AbnormalEnd, AJobsEndIsDescribedWithItsNumberAndMessage) {
  EXPECT_EQ(vshell::spawn_blocking<int>([] { return 3; }).get(), 3);
  const std::string with_message = job_failure([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_TRUE(std::regex_match(with_message,
                               std::regex(R"(task [0-9]+ ended abnormally with message "boom")")))
      << with_message;
  const std::string without = job_failure([]() -> int { throw 7; });
  EXPECT_TRUE(std::regex_match(without, std::regex("task [0-9]+ ended abnormally"))) << without;
}

// Calling wait_idle between the spawns keeps the two reports in spawn order, so the pattern can
// expect the "boom" line first.
TEST(AbnormalEnd, ATasksEndIsReportedOnStandardErrorInTheSameWords) {
  testing::internal::CaptureStderr();
  vshell::spawn([] { throw std::runtime_error("boom"); });
  vshell::wait_idle();
  vshell::spawn([] { throw 7; });
  vshell::wait_idle();
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(
      std::regex_match(report, std::regex("task [0-9]+ ended abnormally with message \"boom\"\n"
                                          "task [0-9]+ ended abnormally\n")))
      << report;
}

} // namespace
