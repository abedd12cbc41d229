// The window backend's state, shared by its source files. Main thread only, except where a
// member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "loop_queue.h"
#include "vshell/app.h"
#include "vshell/window_context.h"

namespace vshell {
struct WindowRuntime;
}

namespace vshell::gtk {

// One configured window with its web view.
struct NativeWindow {
  WindowRuntime* runtime = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;     // owned by GTK as a toplevel; null once destroyed
  WebKitWebView* view = nullptr;   // the window's child
  GObjectPtr<WebKitUserContentManager> content;
  // Events go to the page only once its copy of the shell's script has said it is ready;
  // until then they wait here, in order.
  bool page_ready = false;
  std::vector<std::string> pending_events;

  void deliver_event(const std::string& script);
  void mark_page_ready();
};

// Creates `config`'s window and starts loading its page. False with `error` set when the
// configuration cannot be honoured.
bool open_window(WindowRuntime& runtime, NativeWindow& window, std::string& error);

// Answers the web view's requests for the page origin from the built-in assets.
void register_page_scheme(WindowRuntime& runtime, WebKitWebContext* context);

// True when `command` (a full name) has an implementation here.
bool implements_builtin(std::string_view command);

// Runs the built-in command `command` (already allowed) for a call from `window`.
void run_builtin(NativeWindow& window, const std::string& command, const nlohmann::json& args,
                 const Reply& reply);

} // namespace vshell::gtk

namespace vshell {

struct WindowRuntime {
  std::shared_ptr<AppCore> core;
  Context context;
  std::string key;
  std::shared_ptr<gtk::LoopQueue> queue; // any thread
  gtk::GObjectPtr<WebKitWebContext> web_context;
  gtk::GObjectPtr<GdkPixbuf> window_icon;
  std::vector<std::unique_ptr<gtk::NativeWindow>> windows;
  int open_windows = 0;
  bool loop_running = false;
  bool quitting = false;
  int exit_code = 0;
  std::string setup_error;
  unsigned next_listener = 0;

  AppHandle handle() const { return AppHandle(core); }
  // Ends the event loop with `code`; the first request wins.
  void quit(int code);
};

} // namespace vshell
