// The window backend of the shell: one native GTK window per configured window, each showing the
// built-in page in a WebKitGTK web view, with the script bridge of window_bridge.h.
//
// Threads: WindowBuilder and WindowApp are used on the main thread only. Once the application is
// built, AppHandle::emit, AppHandle::exit and every Reply may be used from any thread; they hand
// copied payloads to the event loop, which delivers them in the order they were handed over.
// After the event loop has ended nothing more reaches the page.
#pragma once

#include <memory>
#include <string>

#include "vshell/app.h"
#include "vshell/window_context.h"

namespace vshell {

// The application builder of the window backend. Drawing the per-run key is part of creating it:
// when the system gives no random bytes the process ends with a fatal error.
class WindowBuilder : public Builder {
public:
  WindowBuilder();
  const std::string& invoke_key() const { return key_; }

private:
  std::string key_;
};

struct WindowRuntime;

class WindowApp {
public:
  // Opens the display, creates the web context with the page scheme and the script bridge, and
  // installs the default application menu. Returns nothing and sets `error` to a description when
  // the application cannot be built (for example, when no display can be opened).
  static std::unique_ptr<WindowApp> build(const WindowBuilder& builder, Context context,
                                          std::string& error);

  // Used by build(); the runtime is the backend's own.
  explicit WindowApp(std::shared_ptr<WindowRuntime> runtime);
  ~WindowApp();
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  AppHandle handle() const;

  // Runs the event loop: creates the configured windows, then serves the page until the last
  // window is closed, Quit is chosen or an exit is requested. Then it waits for any running
  // blocking job (the program's work that must not be cut in half; tasks are not waited for)
  // and ends the process with the loop's exit code. A window that cannot be created ends the
  // process with a fatal error.
  [[noreturn]] void run();

  // The loop alone: returns its exit code once it has ended. For tests.
  int run_loop();

private:
  std::shared_ptr<WindowRuntime> runtime_;
};

} // namespace vshell
