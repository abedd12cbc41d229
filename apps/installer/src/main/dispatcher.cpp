/*
 * Routes the page's commands by name: release_info and start_install run their bodies on spawned
 * threads, while cancel_install and open_vorly answer at once. The shared Installer, fetched from
 * the call's state, carries the cancel flag, the installing guard and the cached release that
 * start_install hands to the install task. A failure to start a thread or to launch the app is
 * turned into a user message that rejects the call.
 */
#include "dispatcher.h"

#include "common/install_error.h"
#include "common/installed_app.h"
#include "common/process.h"
#include "platform/platform.h"
#include "vshell/runtime.h"

#include <system_error>

namespace vorly_installer {
namespace {

// Starts `task`; false (with the call rejected) when the system cannot give it a thread.
bool start_task(vshell::Invoke& call, std::function<void()> task) {
  try {
    vshell::spawn(std::move(task));
    return true;
  } catch (const std::system_error& e) {
    // The call is rejected here, so a caller only has to undo its own state.
    call.reply.reject_text(
        user_message(InstallError::stopped(io_error_description(e.code().value()))));
    return false;
  }
}

std::optional<bool> bool_parameter(vshell::Invoke& call, std::string_view key) {
  std::string error;
  std::optional<bool> value = vshell::bool_arg(call, key, error);
  // A missing or non-boolean parameter rejects the call with the shell's text, and the caller just
  // returns.
  if (!value) call.reply.reject_text(error);
  return value;
}

void start_install(vshell::Invoke& call, const TaskBodies& bodies) {
  vshell::AppHandle app = call.webview.app;
  auto installer = vshell::state_arg<Installer>(call, "state");
  if (!installer) return;
  std::optional<bool> desktop_shortcut = bool_parameter(call, "desktopShortcut");
  if (!desktop_shortcut) return;

  // Only the first of overlapping starts gets past this exchange; a second one made while a task
  // runs is answered with null and starts nothing.
  if (installer->installing.exchange(true)) {
    call.reply.resolve("null");
    return;
  }
  // The flag is cleared before the task starts, so a cancel left over from an earlier install
  // cannot stop this one.
  installer->cancel->store(false);
  // The release is copied now, so a release_info that finishes later does not change what this
  // install uses.
  std::optional<Release> release = installer->cached_release();
  CancelFlag cancel = installer->cancel;
  // The lambda holds the Installer's shared pointer and the cancel flag, which keeps both alive
  // for the task's whole run.
  bool started = start_task(
      call, [body = bodies.install, app, installer, release = std::move(release), cancel,
             shortcut = *desktop_shortcut] { body(app, *installer, release, cancel, shortcut); });
  if (!started) {
    // Clearing the guard lets a later start_install try again; start_task has already rejected the
    // call.
    installer->installing.exchange(false);
    return;
  }
  call.reply.resolve("null");
}

void cancel_install(vshell::Invoke& call) {
  auto installer = vshell::state_arg<Installer>(call, "state");
  if (!installer) return;
  // Sets the flag whether or not an install is running, and the answer is null in both cases.
  installer->cancel->exchange(true);
  call.reply.resolve("null");
}

void open_vorly(vshell::Invoke& call) {
  vshell::AppHandle app = call.webview.app;
  // Only for the settings: the launch reads nothing else of the Installer.
  auto installer = vshell::state_arg<Installer>(call, "state");
  if (!installer) return;
  const Settings& config = installer->settings();
  std::optional<bool> start_with_computer = bool_parameter(call, "startWithComputer");
  if (!start_with_computer) return;

  std::optional<std::string> bundle = find_installed_app(config);
  if (!bundle) {
    call.reply.reject_text(
        user_message(InstallError::stopped("Vorly was installed but could not be found")));
    return;
  }
  const char* flag = *start_with_computer ? "--start-with-computer" : "--no-start-with-computer";
  platform::Launch launch =
      platform::launch_command(config.tools, *bundle, executable_in(*bundle), flag);
  if (int error = start_detached(launch.program, launch.args); error != 0) {
    call.reply.reject_text(user_message(InstallError::stopped(io_error_description(error))));
    return;
  }
  // Exit is requested only after the launch has started; on any failure above, the call is
  // rejected and exit is not called.
  app.exit(0);
  call.reply.resolve("null");
}

} // namespace

bool dispatch_command_with(vshell::Invoke& call, const TaskBodies& bodies) {
  const std::string& name = call.command;
  if (name == "release_info") {
    // The task gets its own copy of the call and copies the reply out of it before the body takes
    // the call.
    vshell::Invoke moved = call;
    start_task(call, [body = bodies.release_info, moved = std::move(moved)]() mutable {
      vshell::Reply reply = moved.reply;
      // The task answers the call itself; should it end without doing so (no HTTP client, no
      // memory), the page still gets a text instead of waiting for ever. A reply that was
      // answered ignores this.
      auto answer_if_left = [&reply] {
        reply.reject_text(
            user_message(InstallError::stopped("the newest version could not be looked up")));
      };
      try {
        body(std::move(moved));
      } catch (...) {
        // On an exception the fallback answer goes out before the exception is rethrown.
        answer_if_left();
        throw;
      }
      answer_if_left();
    });
  } else if (name == "start_install") {
    start_install(call, bodies);
  } else if (name == "cancel_install") {
    cancel_install(call);
  } else if (name == "open_vorly") {
    open_vorly(call);
  } else {
    // A name that is not one of the four returns false and leaves the call unanswered here.
    return false;
  }
  return true;
}

bool dispatch_command(vshell::Invoke& call) {
  // A default-constructed TaskBodies, built on the first call and shared by all later ones.
  static const TaskBodies real_bodies;
  return dispatch_command_with(call, real_bodies);
}

} // namespace vorly_installer
