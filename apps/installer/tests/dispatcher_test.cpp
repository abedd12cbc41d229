/*
 * Tests the command dispatcher through a headless shell app: each test invokes a command by name,
 * waits for its answer, and checks the ok flag and the JSON text that came back. The fixture swaps
 * the task bodies for recorders, so start_install only records what it would hand the install
 * task, and release_info answers with fixed JSON. Answers and recorded installs can arrive from
 * another thread, so both are guarded by one mutex and signalled on one condition variable.
 * installs_started and the destructor first wait for the shell to go idle, so no task is still
 * running when the records are read or torn down.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/install_error.h"
#include "main/dispatcher.h"
#include "vshell/headless.h"
#include "vshell/runtime.h"

namespace vorly_installer {
namespace {

// ok is the shell's success flag; json is the answer's text exactly as delivered, compared with
// dumped JSON strings.
struct Answer {
  bool ok;
  std::string json;
};

// A headless app whose task bodies are recorded instead of run, so the dispatcher's own rules
// can be checked without network or disk.
class Dispatcher : public ::testing::Test {
protected:
  // Holds what the install body was handed: the settings by address, so identity with the
  // installer's own can be checked, plus the release, the cancel flag and the shortcut choice.
  struct InstallStart {
    const Settings* settings;
    std::optional<Release> release;
    CancelFlag cancel;
    bool desktop_shortcut;
  };

  Dispatcher() {
    // The handler reaches bodies through this on each call, so a body replaced later in a test, as
    // release_info is below, is the one that runs.
    bodies.install = [this](vshell::AppHandle, const Installer& owner,
                            std::optional<Release> release, CancelFlag cancel, bool shortcut) {
      std::lock_guard lock(mutex);
      installs.push_back({&owner.settings(), std::move(release), std::move(cancel), shortcut});
      changed.notify_all();
    };
    bodies.release_info = [](vshell::Invoke call) { call.reply.resolve(R"({"from":"task"})"); };
    // Registers the installer as the app's state; the stateless app below shows that commands
    // which need it are rejected without it.
    builder.manage(installer);
    builder.invoke_handler(
        [this](vshell::Invoke& call) { return dispatch_command_with(call, bodies); });
  }
  // Members such as mutex and installs are destroyed after this body runs, so waiting here keeps a
  // late task from touching them.
  ~Dispatcher() override { vshell::wait_idle(); }

  // Blocks until the callback stores an answer; wait_for with a predicate also covers an answer
  // that came before the wait began.
  Answer call(const std::string& name, vshell::Args args = vshell::Json::object()) {
    std::optional<Answer> answer;
    app.invoke(name, std::move(args), [&](bool ok, const std::string& json) {
      std::lock_guard lock(mutex);
      answer = Answer{ok, json};
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    // Generous: a call must be answered, and one that never is fails here instead of hanging.
    if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); }))
      return Answer{false, "no answer"};
    return *answer;
  }

  // Waits for every started task to end, then counts the installs that were started.
  size_t installs_started() {
    // A command can answer before its task has been recorded, so the count is only read once
    // nothing is running.
    vshell::wait_idle();
    std::lock_guard lock(mutex);
    return installs.size();
  }

  // Shared with the app's state, so tests can set installing and cancel on the very object the
  // dispatcher reads.
  std::shared_ptr<Installer> installer = std::make_shared<Installer>(build_settings());
  TaskBodies bodies;
  vshell::Builder builder;
  vshell::HeadlessApp app{builder, {}};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InstallStart> installs;
};

// Names must match exactly: another case, a prefix, a longer name, a trailing space, the empty
// name and a hyphen all miss, and the shell's own not-found text comes back.
TEST_F(Dispatcher, UnknownNamesAreLeftToTheShell) {
  for (const char* name : {"Release_info", "START_INSTALL", "release_inf", "release_infos",
                           "cancel_install ", "", "open-vorly"}) {
    Answer answer = call(name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.json, vshell::Json("Command " + std::string(name) + " not found").dump());
  }
}

TEST_F(Dispatcher, StartInstallRejectsABadDesktopShortcutAndStartsNothing) {
  struct Case {
    vshell::Args args;
    std::string reason;
  } cases[] = {
      {vshell::Json::object(), "command start_install missing required key desktopShortcut"},
      {vshell::Json{{"desktopShortcut", nullptr}}, "invalid type: null, expected a boolean"},
      {vshell::Json{{"desktopShortcut", "yes"}},
       "invalid type: string \"yes\", expected a boolean"},
      {vshell::Json{{"desktopShortcut", 1}}, "invalid type: number 1, expected a boolean"},
      {vshell::RawBytes{"{\"desktopShortcut\":true}"},
       "expected a JSON object of arguments, got raw bytes"},
  };
  // Every bad argument is tried idle and busy; since a busy installer still gets the argument
  // error rather than ok, arguments are checked before the busy state.
  for (bool busy : {false, true}) {
    // Set directly, this acts as a running install without starting one.
    installer->installing.store(busy);
    for (const auto& c : cases) {
      Answer answer = call("start_install", c.args);
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(
          answer.json,
          vshell::Json("invalid args `desktopShortcut` for command `start_install`: " + c.reason)
              .dump());
      EXPECT_EQ(installer->installing.load(), busy);
    }
  }
  EXPECT_EQ(installs_started(), 0u);
}

// The first call clears a stale cancel and sets installing. The recorded body never ends the
// install, so the second call finds it busy, answers ok with null, starts nothing and leaves the
// new cancel as it is.
TEST_F(Dispatcher, OnlyOneInstallStartsWhileBusy) {
  installer->cancel->store(true);
  Answer first = call("start_install", vshell::Json{{"desktopShortcut", true}});
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.json, "null");
  EXPECT_TRUE(installer->installing.load());
  EXPECT_FALSE(installer->cancel->load());

  installer->cancel->store(true); // a cancel made during the install must stay untouched
  Answer second = call("start_install", vshell::Json{{"desktopShortcut", false}});
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.json, "null");
  EXPECT_TRUE(installer->cancel->load());

  ASSERT_EQ(installs_started(), 1u);
  EXPECT_TRUE(installs[0].desktop_shortcut);
  // The task is handed the installer's own flag, as the settings are compared by address.
  EXPECT_EQ(installs[0].cancel, installer->cancel);
  // Nothing was cached, so no release is handed over.
  EXPECT_EQ(installs[0].release, std::nullopt);
  EXPECT_EQ(installs[0].settings, &installer->settings());
}

// cancel_install ignores its arguments, even raw bytes, and sets the flag; the next start_install
// clears it before handing it on.
TEST_F(Dispatcher, ACancelWhileIdleDoesNotCancelTheNextInstall) {
  Answer cancel = call("cancel_install", vshell::RawBytes{"anything"});
  EXPECT_TRUE(cancel.ok);
  EXPECT_EQ(cancel.json, "null");
  EXPECT_TRUE(installer->cancel->load());
  call("start_install", vshell::Json{{"desktopShortcut", false}});
  ASSERT_EQ(installs_started(), 1u);
  EXPECT_FALSE(installs[0].cancel->load());
}

TEST_F(Dispatcher, StartInstallHandsTheTaskACopyOfTheCachedRelease) {
  Release cached{"1.2.3", "http://127.0.0.1/a.tar.gz", "c2ln"};
  installer->store_release(cached);
  call("start_install", vshell::Json{{"desktopShortcut", true}});
  ASSERT_EQ(installs_started(), 1u);
  // The task's optional holds a release equal to the cached one.
  EXPECT_EQ(installs[0].release, cached);
}

// The body's resolved JSON comes back verbatim as the answer text, not encoded again.
TEST_F(Dispatcher, ReleaseInfoIsAnsweredByItsTask) {
  Answer answer = call("release_info", vshell::RawBytes{"ignored"});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, R"({"from":"task"})");
}

// However its task ends, a release_info call is answered: the page would otherwise wait on
// "Finding the newest version" for ever.
TEST_F(Dispatcher, AReleaseInfoTaskThatEndsWithoutAnsweringIsRejected) {
  // The expected text is built by user_message, so the test follows that wording instead of
  // repeating it.
  const std::string text =
      user_message(InstallError::stopped("the newest version could not be looked up"));
  for (bool throws : {true, false}) {
    SCOPED_TRACE(throws ? "the task throws" : "the task returns");
    // Neither branch resolves the reply: one throws, the other just returns.
    bodies.release_info = [throws](vshell::Invoke) {
      if (throws) throw std::runtime_error("libcurl could not create a handle");
    };
    Answer answer = call("release_info");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, vshell::Json(text).dump());
  }
}

TEST_F(Dispatcher, MissingStateIsRejectedWithTheShellsText) {
  vshell::Builder bare;
  // Same handler but no managed installer.
  bare.invoke_handler([this](vshell::Invoke& c) { return dispatch_command_with(c, bodies); });
  vshell::HeadlessApp stateless(bare, {});
  for (const char* name : {"start_install", "cancel_install", "open_vorly"}) {
    std::optional<Answer> answer;
    stateless.invoke(name, vshell::Json{{"desktopShortcut", true}},
                     [&](bool ok, const std::string& json) {
                       answer = Answer{ok, json};
                     });
    // No wait is needed: the rejection is expected to arrive before invoke returns.
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->json, vshell::Json(vshell::missing_state_text("state", name)).dump());
  }
}

// Only a real boolean is accepted; the string "true" gets the same argument-error wording as
// start_install.
TEST_F(Dispatcher, OpenVorlyRejectsABadStartWithComputer) {
  Answer answer = call("open_vorly", vshell::Json{{"startWithComputer", "true"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, vshell::Json("invalid args `startWithComputer` for command `open_vorly`: "
                                      "invalid type: string \"true\", expected a boolean")
                             .dump());
}

} // namespace
} // namespace vorly_installer
