// The window backend's state, shared by its source files. Main thread only, except where a
// member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "gobject_ptr.h"
#include "loop_queue.h"
#include "native_window.h"
#include "vshell/window_context.h"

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
