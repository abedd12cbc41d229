// One configured window with its web view. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "gobject_ptr.h"
#include "vshell/window_context.h"

namespace vshell {
struct WindowRuntime;
}

namespace vshell::gtk {

struct NativeWindow {
  WindowRuntime* runtime = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;   // owned by GTK as a toplevel; null once destroyed
  WebKitWebView* view = nullptr; // the window's child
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

} // namespace vshell::gtk
