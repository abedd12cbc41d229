// The shell's replies: every call the command handler takes is answered exactly once, also when
// the handler or the task it handed the call to ends without answering.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "vshell/app.h"
#include "vshell/headless.h"
#include "vshell/runtime.h"

namespace {

struct Answer {
  bool ok;
  std::string json;
  bool operator==(const Answer&) const = default;
};
void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.ok ? "resolve " : "reject ") << answer.json;
}

TEST(ShellReply, EveryTakenCallIsAnsweredOnce) {
  const Answer unanswered{false, vshell::Json(std::string(vshell::UNANSWERED_TEXT)).dump()};
  struct Case {
    const char* name;
    std::function<void(vshell::Invoke&)> handle; // the call is taken after it
    Answer expected;
  } cases[] = {
      {"dropped by the handler", [](vshell::Invoke&) {}, unanswered},
      {"dropped by a task",
       [](vshell::Invoke& call) { vshell::spawn([reply = call.reply] { (void)reply; }); },
       unanswered},
      {"the handler throws",
       [](vshell::Invoke&) { throw std::runtime_error("no memory for the call"); }, unanswered},
      {"the task throws",
       [](vshell::Invoke& call) {
         vshell::spawn([reply = call.reply] { throw std::runtime_error("task failed"); });
       },
       unanswered},
      {"answered, then dropped",
       [](vshell::Invoke& call) {
         call.reply.resolve("1");
         call.reply.reject_text("too late");
       },
       Answer{true, "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vshell::Builder builder;
    builder.invoke_handler([&c](vshell::Invoke& call) {
      c.handle(call);
      return true;
    });
    vshell::HeadlessApp app(builder, {});
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
    try {
      app.invoke("command", vshell::Json::object(), [&](bool ok, const std::string& json) {
        std::lock_guard lock(mutex);
        answers.push_back({ok, json});
        changed.notify_all();
      });
    } catch (const std::runtime_error&) {
      // The headless shell passes the handler's exception on to the caller.
    }
    vshell::wait_idle();
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return !answers.empty(); });
    EXPECT_EQ(answers, std::vector<Answer>{c.expected});
  }
}

} // namespace
