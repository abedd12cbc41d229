// The shell's built-in commands, one handler for each entry of window/builtin_commands.h. Each
// acts on the window it was called from; sizes are in logical pixels. They run on the main
// thread after the permission check.
#include "builtins.h"

#include <map>

#include "vshell/window_permissions.h"
#include "window/builtin_commands.h"
#include "window_runtime.h"

namespace vshell::gtk {
namespace {

using Json = nlohmann::json;

// Holds only references to one call's window, name, arguments and reply, so it must not outlive
// the run_builtin call that builds it.
struct Call {
  NativeWindow& window;
  std::string_view name;
  const Json& args;
  const Reply& reply;

  WindowRuntime& runtime() const { return *window.runtime; }
  void resolve(const Json& value) const {
    // The replace handler keeps invalid UTF-8, say in a window title, from making dump throw.
    reply.resolve(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  // The argument `key` of the expected kind, or nothing with the call rejected.
  const Json* arg(std::string_view key, Json::value_t kind, std::string_view expected) const {
    const Json* value = nullptr;
    if (args.is_object())
      if (auto found = args.find(key); found != args.end()) value = &*found;
    // nlohmann parses a non-negative integer such as {"code": 3} as number_unsigned, so an exact
    // type match alone would refuse it; is_number_integer accepts signed and unsigned alike, while
    // 2.5 is still refused.
    bool number_ok = kind == Json::value_t::number_integer && value && value->is_number_integer();
    if (value && (value->type() == kind || number_ok)) return value;
    // A missing key, non-object arguments and a wrong type all give this one rejection; the
    // handler must then return without resolving.
    reply.reject_text(invalid_args_text(key, name, "expected " + std::string(expected)));
    return nullptr;
  }
};

bool is_minimized(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  // A window with no GdkWindow yet, never realized, counts as not minimized.
  return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED);
}

std::string version_text(const SemVer& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  // For example 1.2.3 with pre-release "beta" and build "7" gives "1.2.3-beta+7".
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

void emit_from_page(const Call& call, bool targeted) {
  if (targeted) {
    const Json* target = call.arg("target", Json::value_t::string, "a window label");
    if (!target) return;
    // A call aimed at another window's label resolves with null and emits nothing.
    if (*target != call.window.config.label) return call.resolve(nullptr);
  }
  const Json* event = call.arg("event", Json::value_t::string, "an event name");
  if (!event) return;
  // An absent payload is sent as JSON null.
  Json payload = nullptr;
  if (call.args.is_object())
    if (auto found = call.args.find("payload"); found != call.args.end()) payload = *found;
  // False comes from AppHandle::emit, which checks the name and then relies on the backend's
  // delivery result.
  if (!call.runtime().handle().emit(event->get<std::string>(), payload.dump())) {
    call.reply.reject_text("the event name `" + event->get<std::string>() + "` is not valid");
    return;
  }
  call.resolve(nullptr);
}

// One handler per entry of the built-in command list, named <family>_<command>.

void app_name(const Call& c) { c.resolve(c.runtime().context.package.name); }

void app_version(const Call& c) { c.resolve(version_text(c.runtime().context.package.version)); }

void app_identifier(const Call& c) { c.resolve(c.runtime().context.config.identifier); }

void app_exit(const Call& c) {
  const Json* code = c.arg("code", Json::value_t::number_integer, "an integer exit code");
  if (!code) return;
  c.runtime().handle().exit(code->get<int>());
  c.resolve(nullptr);
}

void event_listen(const Call& c) {
  // Each listen takes the next value of the runtime's counter, so the first gives 1; this handler
  // keeps nothing but the count.
  if (c.arg("event", Json::value_t::string, "an event name"))
    c.resolve(++c.runtime().next_listener);
}

void event_unlisten(const Call& c) {
  // Only the arguments are checked; nothing is removed here.
  if (c.arg("event", Json::value_t::string, "an event name") &&
      c.arg("eventId", Json::value_t::number_integer, "a listener id"))
    c.resolve(nullptr);
}

void event_emit(const Call& c) { emit_from_page(c, false); }

void event_emit_to(const Call& c) { emit_from_page(c, true); }

void window_title(const Call& c) {
  const char* title = gtk_window_get_title(c.window.window);
  c.resolve(title ? title : "");
}

void window_inner_size(const Call& c) {
  int width = 0, height = 0;
  gtk_window_get_size(c.window.window, &width, &height);
  c.resolve(Json{{"width", width}, {"height", height}});
}

void window_is_maximized(const Call& c) {
  c.resolve(static_cast<bool>(gtk_window_is_maximized(c.window.window)));
}

void window_is_minimized(const Call& c) { c.resolve(is_minimized(c.window.window)); }

void window_is_resizable(const Call& c) {
  c.resolve(static_cast<bool>(gtk_window_get_resizable(c.window.window)));
}

void window_toggle_maximize(const Call& call) {
  const WindowConfig& config = call.window.config;
  // A window that may not be resized or maximized stays as it is.
  if (config.resizable && config.maximizable) {
    if (gtk_window_is_maximized(call.window.window))
      gtk_window_unmaximize(call.window.window);
    else
      gtk_window_maximize(call.window.window);
  }
  call.resolve(nullptr);
}

void window_internal_toggle_maximize(const Call& c) { window_toggle_maximize(c); }

void window_close(const Call& c) {
  // The answer is handed to the reply sink before the close, while the window and its view still
  // exist.
  c.resolve(nullptr);
  gtk_window_close(c.window.window);
}

void window_minimize(const Call& c) {
  gtk_window_iconify(c.window.window);
  c.resolve(nullptr);
}

// Moves the window with the pointer. Called from a script message there is no current GDK event,
// so the pointer is asked directly; the move starts only while the primary button is still down
// (a quick click would otherwise start a move that no release ends).
void window_start_dragging(const Call& call) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(call.window.window));
  if (surface) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    auto buttons = GdkModifierType(0);
    if (pointer) gdk_window_get_device_position(surface, pointer, nullptr, nullptr, &buttons);
    if (pointer && (buttons & GDK_BUTTON1_MASK)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // Button 1 and the pointer's screen position start a window-manager move from where the
      // pointer is now.
      gdk_window_begin_move_drag_for_device(surface, pointer, 1, x, y, GDK_CURRENT_TIME);
    }
  }
  // Resolves with null whether or not a move started.
  call.resolve(nullptr);
}

void window_maximize(const Call& c) {
  // Same rule as the toggle: a window that may not be resized or maximized stays as it is.
  if (c.window.config.resizable && c.window.config.maximizable)
    gtk_window_maximize(c.window.window);
  c.resolve(nullptr);
}

void window_unmaximize(const Call& c) {
  gtk_window_unmaximize(c.window.window);
  c.resolve(nullptr);
}

void window_set_title(const Call& c) {
  const Json* title = c.arg("value", Json::value_t::string, "a title");
  if (!title) return;
  gtk_window_set_title(c.window.window, title->get<std::string>().c_str());
  c.resolve(nullptr);
}

void window_set_size(const Call& c) {
  const Json* width = c.arg("width", Json::value_t::number_integer, "a width in pixels");
  // The height is read only once the width is valid, so a call with both wrong is rejected once,
  // naming the width.
  const Json* height =
      width ? c.arg("height", Json::value_t::number_integer, "a height in pixels") : nullptr;
  if (!width || !height) return;
  // A fixed-size window takes its content's size, so its view's size request changes instead, as
  // when the window was opened.
  if (gtk_window_get_resizable(c.window.window))
    gtk_window_resize(c.window.window, width->get<int>(), height->get<int>());
  else
    gtk_widget_set_size_request(GTK_WIDGET(c.window.view), width->get<int>(), height->get<int>());
  c.resolve(nullptr);
}

void window_show(const Call& c) {
  gtk_widget_show(GTK_WIDGET(c.window.window));
  c.resolve(nullptr);
}

void window_hide(const Call& c) {
  gtk_widget_hide(GTK_WIDGET(c.window.window));
  c.resolve(nullptr);
}

using Builtin = void (*)(const Call&);

const std::map<std::string, Builtin, std::less<>>& builtins() {
  // Built on first use from the same command list as the names, so each listed family and command
  // needs a function named family_command here or this does not compile.
  static const std::map<std::string, Builtin, std::less<>> table{
#define VSHELL_BUILTIN_HANDLER(family, command, access)                                            \
  {builtin_command_name(#family, #command), family##_##command},
      VSHELL_BUILTIN_COMMANDS(VSHELL_BUILTIN_HANDLER)
#undef VSHELL_BUILTIN_HANDLER
  };
  return table;
}

} // namespace

bool implements_builtin(std::string_view command) { return builtins().contains(command); }

void run_builtin(NativeWindow& window, const std::string& command, const Json& args,
                 const Reply& reply) {
  // Once on_destroy has cleared the pointer, calls still arriving are rejected.
  if (!window.window) return reply.reject_text("the window is gone");
  auto found = builtins().find(command);
  // Same wording as dispatch uses for a command the handler declines.
  if (found == builtins().end()) return reply.reject_text("Command " + command + " not found");
  found->second(Call{window, command, args, reply});
}

} // namespace vshell::gtk
