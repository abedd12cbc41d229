// One native window with its web view: the settings of its configuration, the page's script
// bridge, and the guards that keep the page on the built-in origin.
#include "native_window.h"

#include "builtins.h"
#include "contained.h"
#include "vshell/window_bridge.h"
#include "vshell/window_permissions.h"
#include "window_runtime.h"

namespace vshell::gtk {
namespace {

// A page's pending reply. WebKit objects may only be released on the main thread: the reply is
// normally answered and dropped there; when the last holder is on another thread after the loop
// has ended, the reference is left to the process's end instead.
class PendingReply {
public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
               std::shared_ptr<LoopQueue> queue)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))), queue_(std::move(queue)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (!queue_->on_main_thread()) return;
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  // Main thread.
  void answer(bool ok, const std::string& json_text) {
    std::optional<std::string> envelope = reply_envelope(ok, json_text);
    if (!envelope) envelope = reply_envelope(false, "\"the reply was not valid JSON\"");
    GObjectPtr<JSCValue> value(jsc_value_new_from_json(context_, envelope->c_str()));
    if (value)
      webkit_script_message_reply_return_value(reply_, value.get());
    else
      webkit_script_message_reply_return_error_message(reply_, "the reply could not be read");
  }

private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<LoopQueue> queue_;
};

class GtkReplySink final : public ReplySink {
public:
  GtkReplySink(std::shared_ptr<LoopQueue> queue, std::shared_ptr<PendingReply> pending)
      : queue_(std::move(queue)), pending_(std::move(pending)) {}
  ~GtkReplySink() override {
    if (pending_ && !queue_->on_main_thread()) queue_->post([pending = std::move(pending_)] {});
  }

  void send(bool ok, std::string json_text) override {
    queue_->post([pending = pending_, ok, json_text = std::move(json_text)] {
      pending->answer(ok, json_text);
    });
  }

private:
  std::shared_ptr<LoopQueue> queue_;
  std::shared_ptr<PendingReply> pending_;
};

gboolean handle_script_message(JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<NativeWindow*>(data);
  if (!window->view) return TRUE;
  WindowRuntime& runtime = *window->runtime;
  GCharPtr json(jsc_value_to_json(value, 0));
  std::optional<BridgeMessage> message =
      json ? parse_bridge_message(json.get(), runtime.key) : std::nullopt;
  // Messages without the key are dropped; WebKit then answers them with undefined.
  if (!message) return TRUE;
  if (message->kind == BridgeMessage::Kind::Ready) {
    window->mark_page_ready();
    return TRUE;
  }

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), runtime.queue);
  Reply answer(std::make_shared<GtkReplySink>(runtime.queue, std::move(pending)));
  const char* uri = webkit_web_view_get_uri(window->view);
  PageKind page = uri && is_page_url(uri) ? PageKind::BuiltIn : PageKind::Remote;
  switch (route_call(runtime.context.permissions, message->command, window->config.label, page)) {
  case Route::Builtin: run_builtin(*window, message->command, message->args, answer); return TRUE;
  case Route::Refused: answer.reject_text(not_allowed_text(message->command)); return TRUE;
  case Route::Program: break;
  }
  dispatch(runtime.core->handler, Invoke{std::move(message->command), std::move(message->args),
                                         Webview{runtime.handle(), window->config.label}, answer});
  return TRUE;
}

// A call whose handling throws is rejected with UNANSWERED_TEXT when its reply handle goes.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  gboolean handled = TRUE;
  contained([&] { handled = handle_script_message(value, reply, data); });
  return handled;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_page_url(uri)) return FALSE; // the default: go ahead
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Back, Forward and Reload would reset the page while the program's work runs on, so there is no
// menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners yet: hold events until its script says it is ready.
  if (event == WEBKIT_LOAD_STARTED) static_cast<NativeWindow*>(data)->page_ready = false;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<NativeWindow*>(data);
  window->window = nullptr;
  window->view = nullptr;
  window->pending_events.clear();
  WindowRuntime& runtime = *window->runtime;
  if (--runtime.open_windows == 0) runtime.quit(0);
}

gboolean on_quit_key(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) {
  static_cast<WindowRuntime*>(data)->quit(0);
  return TRUE;
}

gboolean on_close_key(GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType, gpointer) {
  gtk_window_close(GTK_WINDOW(acceleratable));
  return TRUE;
}

gboolean on_minimize_key(GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType, gpointer) {
  gtk_window_iconify(GTK_WINDOW(acceleratable));
  return TRUE;
}

// The default application menu, without a menu bar: a bar would be drawn over the fixed-size page
// (or shrink it), so its commands are keyboard shortcuts only: Quit (Ctrl+Q), and the Window
// menu's Close (Ctrl+W) and Minimize (Ctrl+M). Copy, paste and select-all are the web view's own.
void add_menu_shortcuts(WindowRuntime& runtime, GtkWindow* window) {
  auto accelerators = adopt(gtk_accel_group_new());
  gtk_accel_group_connect(accelerators.get(), GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_quit_key), &runtime, nullptr));
  gtk_accel_group_connect(accelerators.get(), GDK_KEY_w, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_close_key), nullptr, nullptr));
  gtk_accel_group_connect(accelerators.get(), GDK_KEY_m, GDK_CONTROL_MASK, GtkAccelFlags(0),
                          g_cclosure_new(G_CALLBACK(on_minimize_key), nullptr, nullptr));
  gtk_window_add_accel_group(window, accelerators.get());
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Until the page paints, the window shows first its own background, then the web view's: both
// take the page's colour, so nothing light shows in between. The window's is set through its
// style (not a draw handler) so it also replaces a theme's background image.
void set_background(NativeWindow& native, const Rgba& c) {
  GdkRGBA colour{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
  webkit_web_view_set_background_color(native.view, &colour);
  GCharPtr text(gdk_rgba_to_string(&colour)); // locale-independent, as the CSS parser wants
  const std::string css = std::string("window { background: ") + text.get() + "; }";
  auto provider = adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(native.window)),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

void NativeWindow::deliver_event(const std::string& script) {
  if (!view) return;
  if (!page_ready) {
    pending_events.push_back(script);
    return;
  }
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void NativeWindow::mark_page_ready() {
  page_ready = true;
  std::vector<std::string> queued;
  queued.swap(pending_events);
  for (const std::string& script : queued) deliver_event(script);
}

// Settings of the window record that GTK cannot honour, all of them macOS-only: the overlay
// title bar, the hidden title and the inset of the traffic-light buttons (GTK keeps the window
// manager's own title bar, and the page's header sits below it); the Dock icon (the application
// icon PNG; X11 has only the window icon, set from the raw pixels); the embedded __info_plist;
// accept-first-mouse, the window shadow, content protection and a minimize switch (X11 window
// managers offer none of them per window); and "maximizable" for a resizable window (GTK has no
// such switch; a window that cannot be resized cannot be maximized either, and the shell's own
// maximize toggle honours it).
bool open_window(WindowRuntime& runtime, NativeWindow& native, std::string& error) {
  const WindowConfig& config = native.config;
  std::string_view path = config.url;
  if (path.find("://") != std::string_view::npos || path.starts_with("//")) {
    error = "window `" + config.label + "` can only load pages of the built-in origin, not `" +
            config.url + "`";
    return false;
  }
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::string address = std::string(PAGE_ORIGIN) + "/" + std::string(path);

  native.content = adopt(webkit_user_content_manager_new());
  WebKitUserContentManager* content = native.content.get();
  const std::string handler(MESSAGE_HANDLER);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(),
                                                                         nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_script_message), &native);
  const SecurityConfig& security = runtime.context.config.security;
  if (security.global_script_interface)
    for (std::string_view script : runtime.context.global_scripts)
      add_script(content, injected_script(script, runtime.key, runtime.context.script_names));
  if (security.freeze_prototype) add_script(content, "Object.freeze(Object.prototype);");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  native.window = GTK_WINDOW(window);
  native.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", runtime.web_context.get(),
                                   "user-content-manager", content, nullptr));
  GtkWidget* view = GTK_WIDGET(native.view);

  gtk_window_set_title(native.window, config.title.c_str());
  if (config.resizable) {
    gtk_window_set_default_size(native.window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
  } else {
    // A window that cannot be resized takes the size of its content.
    gtk_widget_set_size_request(view, static_cast<int>(config.width),
                                static_cast<int>(config.height));
  }
  gtk_window_set_resizable(native.window, config.resizable);
  if (config.center) gtk_window_set_position(native.window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(native.window, config.decorations);
  gtk_window_set_deletable(native.window, config.closable);
  gtk_window_set_accept_focus(native.window, config.focusable);
  gtk_window_set_focus_on_map(native.window, config.focus);
  gtk_window_set_keep_above(native.window, config.always_on_top);
  gtk_window_set_keep_below(native.window, config.always_on_bottom);
  if (config.visible_on_all_workspaces) gtk_window_stick(native.window);
  if (config.fullscreen) gtk_window_fullscreen(native.window);
  if (config.maximized && config.maximizable) gtk_window_maximize(native.window);
  if (runtime.window_icon) gtk_window_set_icon(native.window, runtime.window_icon.get());
  if (config.background_color) set_background(native, *config.background_color);
  add_menu_shortcuts(runtime, native.window);

  g_signal_connect(native.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(native.view, "create", G_CALLBACK(on_create_web_view), nullptr);
  g_signal_connect(native.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(native.view, "load-changed", G_CALLBACK(on_load_changed), &native);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &native);

  gtk_container_add(GTK_CONTAINER(window), view);
  ++runtime.open_windows;
  webkit_web_view_load_uri(native.view, address.c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focus) gtk_window_present(native.window);
  } else {
    gtk_widget_show(view);
  }
  return true;
}

} // namespace vshell::gtk
