#include "vshell/window_app.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "page_scheme.h"
#include "vshell/runtime.h"
#include "vshell/window_bridge.h"
#include "window_runtime.h"

namespace vshell {
namespace {

std::string draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The GNU strerror_r, which may hand back a static text instead of filling the buffer.
      char text[256];
      fatal(std::string("failed to draw the per-run key: ") + strerror_r(errno, text, sizeof text));
    }
    filled += static_cast<std::size_t>(got);
  }
  return invoke_key_text(bytes);
}

// Events and exit requests from any thread, handed to the main loop.
class GtkBackend final : public Backend {
public:
  GtkBackend(std::shared_ptr<gtk::LoopQueue> queue, std::weak_ptr<WindowRuntime> runtime,
             std::string deliver_function)
      : queue_(std::move(queue)), runtime_(std::move(runtime)),
        deliver_function_(std::move(deliver_function)) {}

  bool emit(std::string_view event, std::string payload_json) override {
    std::optional<std::string> script = event_script(deliver_function_, event, payload_json);
    if (!script) return false;
    // Emitted on the main thread, an event goes to the page at once; from other threads it
    // waits its turn in the loop's queue.
    if (queue_->on_main_thread()) {
      if (queue_->closed()) return false;
      if (auto live = runtime_.lock())
        for (auto& window : live->windows) window->deliver_event(*script);
      return true;
    }
    return queue_->post([runtime = runtime_, script = std::move(*script)] {
      if (auto live = runtime.lock())
        for (auto& window : live->windows) window->deliver_event(script);
    });
  }

  void request_exit(int code) override {
    queue_->post([runtime = runtime_, code] {
      if (auto live = runtime.lock()) live->quit(code);
    });
  }

private:
  std::shared_ptr<gtk::LoopQueue> queue_;
  std::weak_ptr<WindowRuntime> runtime_;
  const std::string deliver_function_;
};

std::string display_error() {
  const char* name = gdk_get_display_arg_name();
  if (!name) name = std::getenv("DISPLAY");
  if (!name || !*name) return "failed to initialize GTK: no display is set";
  return std::string("failed to initialize GTK: cannot open display ") + name;
}

} // namespace

WindowBuilder::WindowBuilder() : key_(draw_invoke_key()) {}

void WindowRuntime::quit(int code) {
  if (quitting) return;
  quitting = true;
  exit_code = code;
  if (loop_running) gtk_main_quit();
}

WindowApp::WindowApp(std::shared_ptr<WindowRuntime> runtime) : runtime_(std::move(runtime)) {}

WindowApp::~WindowApp() {
  runtime_->queue->close();
  for (auto& window : runtime_->windows)
    if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window));
}

std::unique_ptr<WindowApp> WindowApp::build(const WindowBuilder& builder, Context context,
                                            std::string& error) {
  if (!g_get_prgname()) g_set_prgname(context.config.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    error = display_error();
    return nullptr;
  }
  g_set_application_name(context.config.product_name.c_str());

  auto runtime = std::make_shared<WindowRuntime>();
  runtime->core = builder.core();
  runtime->key = builder.invoke_key();
  runtime->context = std::move(context);
  runtime->queue = std::make_shared<gtk::LoopQueue>();

  // An ephemeral context: the program keeps no web data (cache, storage, cookies) on disk.
  runtime->web_context = gtk::adopt(webkit_web_context_new_ephemeral());
  gtk::register_page_scheme(*runtime, runtime->web_context.get());

  const RgbaImage& icon = runtime->context.default_window_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.pixels.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixels are constants of the program and outlive the pixbuf, so they are not copied.
    runtime->window_icon = gtk::adopt(
        gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr));
  }

  runtime->core->backend = std::make_shared<GtkBackend>(
      runtime->queue, runtime, runtime->context.script_names.deliver_function);
  return std::make_unique<WindowApp>(std::move(runtime));
}

AppHandle WindowApp::handle() const { return runtime_->handle(); }

int WindowApp::run_loop() {
  WindowRuntime& runtime = *runtime_;
  runtime.queue->post([&runtime] {
    for (const WindowConfig& config : runtime.context.config.windows) {
      if (!config.create) continue;
      auto window = std::make_unique<gtk::NativeWindow>();
      window->runtime = &runtime;
      window->config = config;
      std::string error;
      bool opened = false;
      try {
        opened = gtk::open_window(runtime, *window, error);
      } catch (const std::exception& failure) {
        // The loop's queue drops exceptions; a window that was not opened must still end it.
        error = failure.what();
      }
      if (!opened) {
        runtime.setup_error = error;
        runtime.quit(101);
        return;
      }
      runtime.windows.push_back(std::move(window));
    }
  });
  runtime.loop_running = true;
  if (!runtime.quitting) gtk_main();
  runtime.loop_running = false;
  runtime.queue->close();
  if (!runtime.setup_error.empty()) fatal("Failed to setup app: " + runtime.setup_error);
  return runtime.exit_code;
}

void WindowApp::run() {
  int code = run_loop();
  // A blocking job is work the program must not leave half done, so it is waited for. Tasks
  // are not: they end with the process. _Exit keeps their threads from racing the static
  // destructors.
  wait_blocking_idle();
  (void)std::fflush(nullptr);
  std::_Exit(code);
}

} // namespace vshell
