// The window shell end to end, on a real X display (run under scripts/with-display): a test page
// served from the page scheme drives the script bridge, and reports what it saw through a command.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <gtk/gtk.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "vshell/runtime.h"
#include "vshell/window_app.h"

namespace {

using Json = nlohmann::json;

// The page's files are served as brotli bytes.
std::vector<std::uint8_t> brotli(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  // size goes in as the capacity of the worst-case buffer and comes back as the number of bytes
  // written; resize then trims the buffer to that.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

// The page: an inline script the policy must refuse, then the test's script.
constexpr std::string_view DOCUMENT = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>shell test</title></head>
<body><script>window.inlineRan = true;</script><script src="test.js"></script></body></html>
)";

// Helpers every test script starts with.
constexpr std::string_view PRELUDE = R"(
const shell = window.__SHELL_TEST__;
const report = (name, value) => shell.invoke("report", { name, value: value === undefined ? null : value });
const outcome = async (promise) => {
  try { return { ok: await promise }; } catch (error) { return { error }; }
};
const until = (test) => new Promise((resolve) => {
  const check = () => (test() ? resolve() : setTimeout(check, 10));
  check();
});
)";

// The default sets, and window close, minimize and start dragging, for the window "main" on the
// built-in page.
vshell::Permissions permissions() {
  // Window "main" matches the only window that run() configures. maximize, set_title, exit and
  // toggle_maximize are left ungranted, so the first test sees them refused.
  const vshell::Grant grants[] = {{
      {"main"},
      vshell::PageKind::BuiltIn,
      {"default", "window:allow-close", "window:allow-minimize", "window:allow-start-dragging"},
  }};
  std::string error;
  std::optional<vshell::Permissions> resolved = vshell::resolve_grants(grants, error);
  EXPECT_TRUE(resolved) << error;
  // A resolution failure is recorded as a test failure. The empty Permissions still lets the test
  // go on, so later expectations report what went wrong.
  return resolved.value_or(vshell::Permissions{});
}

class ShellWindow : public ::testing::Test {
protected:
  // Waiting for idle keeps tasks spawned by handle (later, burst, drop) from running past the end
  // of the test.
  ~ShellWindow() override { vshell::wait_idle(); }

  // Serves `script` as test.js and runs the event loop until the page (or the deadline) ends it.
  int run(std::string_view script, std::string url = "index.html") {
    // The test body runs inside an async function so it can await at its top level, after PRELUDE
    // has defined shell, report, outcome and until.
    script_ = std::string(PRELUDE) + "(async () => {\n" + std::string(script) + "\n})();\n";
    compressed_ = {brotli(DOCUMENT), brotli(script_)};
    // Index 0 of compressed_ is the document and index 1 the script, matching these two paths; the
    // default url "index.html" selects the first.
    files_ = {{"/index.html", compressed_[0]}, {"/test.js", compressed_[1]}};

    vshell::Context context;
    context.config.product_name = "Shell Test";
    context.config.identifier = "test.vshell.window";
    vshell::WindowConfig window;
    window.url = url;
    window.title = "Shell Test Window";
    window.width = 320;
    window.height = 200;
    window.resizable = false;
    window.maximizable = false;
    window.background_color = vshell::Rgba{9, 10, 14, 255};
    context.config.windows = {window};
    // Scripts are allowed only from the page's own origin. The inline script in DOCUMENT is
    // therefore refused, which the first test checks through "inline".
    context.config.security.csp = "default-src 'self'; script-src 'self'; connect-src 'none'";
    context.assets = vshell::PageAssets{files_, {}, {}};
    context.package =
        vshell::PackageInfo{"Shell Test", *vshell::parse_semver("0.1.0"), "", "", "shell-test"};
    context.permissions = permissions();
    // The interface is injected under the names set next, which is why PRELUDE finds it as
    // window.__SHELL_TEST__.
    context.global_scripts = {vshell::global_script_interface()};
    context.script_names = {"__SHELL_TEST__", "__SHELL_TEST_DELIVER__"};

    vshell::WindowBuilder builder;
    // Page calls that are not built-in reach handle. For commands handle returns false on, the
    // first test sees "Command ... not found".
    builder.invoke_handler([this](vshell::Invoke& call) { return handle(call); });
    std::string error;
    app_ = vshell::WindowApp::build(builder, std::move(context), error);
    EXPECT_TRUE(app_) << error;
    // -1 is returned only when the build fails, and no test expects it.
    if (!app_) return -1;
    // The deadline: a page that never finishes ends the loop with a code no test expects.
    g_timeout_add_seconds(
        120,
        [](gpointer data) -> gboolean {
          // This runs on the GLib main loop. Returning G_SOURCE_REMOVE makes the timeout fire
          // once.
          static_cast<ShellWindow*>(data)->app_->handle().exit(99);
          return G_SOURCE_REMOVE;
        },
        this);
    // run_loop returns the code given by finish, by closing the window, or by the deadline.
    return app_->run_loop();
  }

  // reports_ may hold several entries under one name, and find returns one of them. A missing name
  // fails the test and yields null.
  Json reported(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto found = reports_.find(name);
    EXPECT_NE(found, reports_.end()) << "the page did not report " << name;
    return found == reports_.end() ? Json() : found->second;
  }
  // Counting shows whether a name was reported more than once, which
  // NavigationAwayFromThePageOriginIsRefused relies on.
  int report_count(const std::string& name) {
    std::lock_guard lock(mutex_);
    return static_cast<int>(reports_.count(name));
  }

  std::unique_ptr<vshell::WindowApp> app_;

private:
  bool handle(vshell::Invoke& call) {
    // Calls whose args hold anything other than JSON are treated as unknown.
    const Json* args = std::get_if<Json>(&call.args);
    if (!args) return false;
    if (call.command == "report") {
      std::lock_guard lock(mutex_);
      reports_.emplace((*args)["name"].get<std::string>(), (*args)["value"]);
      call.reply.resolve("null");
    } else if (call.command == "echo") {
      // The reply is the argument object's own text. When the page gives no arguments, it receives
      // {}.
      call.reply.resolve(args->dump());
    } else if (call.command == "later") {
      // The reply is captured by value and resolved on another thread 20 ms later, after handle
      // has already returned true.
      vshell::spawn([reply = call.reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reply.resolve(R"("answered on another thread")");
      });
    } else if (call.command == "burst") {
      int count = (*args)["count"].get<int>();
      // The events are emitted from a spawned thread, and the ordering test expects them in the
      // order 0 to count-1.
      vshell::spawn([app = call.webview.app, count] {
        for (int n = 0; n < count; ++n) app.emit("tick", Json{{"n", n}}.dump());
      });
      call.reply.resolve("null");
    } else if (call.command == "throw") {
      // The exception stays inside the shell: the page receives UNANSWERED_TEXT and keeps running.
      throw std::runtime_error("the handler failed");
    } else if (call.command == "drop") {
      // The task drops its reply without resolving it, and the page still receives
      // UNANSWERED_TEXT.
      vshell::spawn([reply = call.reply] { (void)reply; });
    } else if (call.command == "finish") {
      // exit sets the code that run_loop returns, and the reply is still resolved.
      call.webview.app.exit((*args)["code"].get<int>());
      call.reply.resolve("null");
    } else {
      return false;
    }
    return true;
  }

  std::string script_;
  std::vector<std::vector<std::uint8_t>> compressed_;
  std::vector<vshell::Asset> files_;
  std::mutex mutex_;
  // A multimap keeps repeated reports of the same name.
  std::multimap<std::string, Json> reports_;
};

TEST_F(ShellWindow, TheScriptInterfaceCarriesCallsRepliesAndTheChecks) {
  // The script checks freezing, enumerable globals, a JSON round trip of awkward text, unknown and
  // refused commands, and a reply from another thread. It also posts a message with the wrong key
  // straight to the WebKit handler and tries window.open, then ends the run with code 5.
  int code = run(R"js(
    await report("loaded", location.href);
    await report("inline", window.inlineRan === true);
    await report("frozen", Object.isFrozen(shell) && Object.isFrozen(shell.window) &&
                           Object.isFrozen(shell.window.current()));
    await report("prototype", Object.isFrozen(Object.prototype));
    await report("names", Object.keys(window).filter((name) => name.includes("SHELL")));
    await report("echo", await outcome(shell.invoke("echo", { a: [1, "two", null], s: "\u2028 </script> \"q\"" })));
    await report("no_args", await outcome(shell.invoke("echo")));
    await report("unknown", await outcome(shell.invoke("no_such_command", {})));
    await report("unknown_builtin", await outcome(shell.invoke("shell:window|create", {})));
    await report("maximize", await outcome(shell.invoke("shell:window|maximize")));
    await report("set_title", await outcome(shell.invoke("shell:window|set_title", { value: "changed" })));
    await report("exit", await outcome(shell.invoke("shell:app|exit", { code: 3 })));
    await report("toggle", await outcome(shell.window.current().toggleMaximize()));
    await report("internal_toggle", await outcome(shell.invoke("shell:window|internal_toggle_maximize")));
    await report("title", await outcome(shell.invoke("shell:window|title")));
    await report("size", await outcome(shell.invoke("shell:window|inner_size")));
    await report("version", await outcome(shell.invoke("shell:app|version")));
    await report("later", await outcome(shell.invoke("later")));
    const forged = await window.webkit.messageHandlers.vshell.postMessage(
        { key: "0".repeat(32), cmd: "report", args: { name: "forged", value: true } });
    await report("forged_answer", forged === undefined ? "undefined" : forged);
    await report("window_open", window.open("https://example.com/") === null);
    await shell.invoke("finish", { code: 5 });
  )js");
  EXPECT_EQ(code, 5);
  EXPECT_EQ(reported("loaded"), "vshell://localhost/index.html");
  EXPECT_EQ(reported("inline"), false);
  EXPECT_EQ(reported("frozen"), true);
  // The interface freezes its own objects but leaves Object.prototype unfrozen.
  EXPECT_EQ(reported("prototype"), false);
  // Only the interface object is enumerable; the deliver function is there under its own name.
  EXPECT_EQ(reported("names"), Json::array({"__SHELL_TEST__"}));
  EXPECT_EQ(reported("echo"),
            Json::parse(R"({"ok":{"a":[1,"two",null],"s":"\u2028 </script> \"q\""}})"));
  EXPECT_EQ(reported("no_args"), Json::parse(R"({"ok":{}})"));
  EXPECT_EQ(reported("unknown"), Json::parse(R"({"error":"Command no_such_command not found"})"));
  EXPECT_EQ(reported("unknown_builtin"),
            Json::parse(R"({"error":"Command shell:window|create not found"})"));
  EXPECT_EQ(reported("maximize")["error"],
            "shell:window|maximize not allowed. Permissions associated with this command: "
            "window:allow-maximize");
  EXPECT_TRUE(reported("set_title")["error"].get<std::string>().starts_with(
      "shell:window|set_title not allowed"));
  EXPECT_TRUE(
      reported("exit")["error"].get<std::string>().starts_with("shell:app|exit not allowed"));
  EXPECT_TRUE(reported("toggle")["error"].get<std::string>().starts_with(
      "shell:window|toggle_maximize not allowed"));
  // internal_toggle_maximize is in the window default set, unlike toggle_maximize, which
  // toggleMaximize calls and which was refused above.
  EXPECT_EQ(reported("internal_toggle"), Json::parse(R"({"ok":null})"));
  // Refused calls changed nothing; the toggle leaves a fixed-size window as it is.
  EXPECT_EQ(reported("title"), Json::parse(R"({"ok":"Shell Test Window"})"));
  // The size is the 320 by 200 set in run(). The window is neither resizable nor maximizable, so
  // the toggle could not change it.
  EXPECT_EQ(reported("size"), Json::parse(R"({"ok":{"width":320,"height":200}})"));
  EXPECT_EQ(reported("version"), Json::parse(R"({"ok":"0.1.0"})"));
  EXPECT_EQ(reported("later"), Json::parse(R"({"ok":"answered on another thread"})"));
  // A message without the run's key is dropped: nothing runs and WebKit answers undefined.
  EXPECT_EQ(report_count("forged"), 0);
  EXPECT_EQ(reported("forged_answer"), "undefined");
  EXPECT_EQ(reported("window_open"), true);
}

// A handler that throws, or a call that its task drops, is answered with the shell's text; the
// exception does not reach GLib (which would end the process) and the page goes on.
TEST_F(ShellWindow, ACallThatEndsWithoutAnAnswerIsRejected) {
  int code = run(R"js(
    await report("throw", await outcome(shell.invoke("throw")));
    await report("drop", await outcome(shell.invoke("drop")));
    await report("echo", await outcome(shell.invoke("echo", { after: true })));
    await shell.invoke("finish", { code: 7 });
  )js");
  // Code 7 comes from the finish call, which shows the page went on after both failed calls.
  EXPECT_EQ(code, 7);
  Json unanswered{{"error", std::string(vshell::UNANSWERED_TEXT)}};
  EXPECT_EQ(reported("throw"), unanswered);
  EXPECT_EQ(reported("drop"), unanswered);
  EXPECT_EQ(reported("echo"), Json::parse(R"({"ok":{"after":true}})"));
}

TEST_F(ShellWindow, EventsFromAnyThreadArriveInOrderUntilUnlistened) {
  // The third emit targets "elsewhere", which is not an open window, so it is not delivered. The
  // page therefore waits for 302 events: two emits plus the 300 of the burst.
  int code = run(R"js(
    const got = [];
    const unlisten = await shell.listen("tick", (event) => got.push(event));
    await report("listen_again", await outcome(shell.listen("tick", "not a function")));
    await shell.invoke("shell:event|emit", { event: "tick", payload: { n: -1 } });
    await shell.invoke("shell:event|emit_to", { target: "main", event: "tick", payload: { n: -2 } });
    await shell.invoke("shell:event|emit_to", { target: "elsewhere", event: "tick", payload: { n: -3 } });
    await shell.invoke("burst", { count: 300 });
    await until(() => got.length >= 302);
    await report("first", got[0]);
    await report("order", got.map((event) => event.payload.n));
    await unlisten();
    await shell.invoke("shell:event|emit", { event: "tick", payload: { n: 1000 } });
    await shell.invoke("burst", { count: 1 });
    await new Promise((resolve) => setTimeout(resolve, 200));
    await report("after_unlisten", got.length);
    await shell.invoke("finish", { code: 0 });
  )js");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reported("first"), Json::parse(R"({"event":"tick","payload":{"n":-1}})"));
  // -1 comes from emit, -2 from emit_to "main", then 0 to 299 from the burst; -3 is absent.
  std::vector<int> expected{-1, -2};
  for (int n = 0; n < 300; ++n) expected.push_back(n);
  EXPECT_EQ(reported("order"), Json(expected));
  // The count stays at 302: neither the emit of 1000 nor the one-event burst arrived after
  // unlisten within the 200 ms wait.
  EXPECT_EQ(reported("after_unlisten"), 302);
  // A second listen for the same event with a handler that is not a function is rejected with this
  // text.
  EXPECT_EQ(reported("listen_again"),
            Json::parse(R"({"error":"the event handler must be a function"})"));
}

TEST_F(ShellWindow, ClosingTheWindowFromThePageEndsTheLoopWithZero) {
  int code = run(R"js(
    await report("closing", true);
    await shell.window.current().close();
  )js");
  // Closing the window ends the loop with 0 even though the page never calls finish.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reported("closing"), true);
}

TEST_F(ShellWindow, MinimizeFromThePage) {
  int code = run(R"js(
    await report("before", await shell.invoke("shell:window|is_minimized"));
    await shell.window.current().minimize();
    // The window manager reports the new state a moment later.
    while (!(await shell.invoke("shell:window|is_minimized"))) await new Promise((r) => setTimeout(r, 20));
    await report("after", true);
    await shell.invoke("finish", { code: 0 });
  )js");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reported("before"), false);
  EXPECT_EQ(reported("after"), true);
}

TEST_F(ShellWindow, NavigationAwayFromThePageOriginIsRefused) {
  int code = run(R"js(
    await report("loaded", location.href);
    location.href = "vshell://elsewhere/index.html";
    // A refused navigation leaves this document in place; an allowed one would have replaced it
    // (and reported "loaded" again) long before this second is over.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await report("still_here", location.href);
    await shell.invoke("finish", { code: 0 });
  )js");
  EXPECT_EQ(code, 0);
  // A single "loaded" report shows the document was never replaced.
  EXPECT_EQ(report_count("loaded"), 1);
  EXPECT_EQ(reported("still_here"), "vshell://localhost/index.html");
}

TEST_F(ShellWindow, AWindowThatCannotBeOpenedIsAFatalSetupFailure) {
  // In the threadsafe style the child re-runs the test binary from the start instead of continuing
  // after a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A window URL outside the built-in origin makes the setup fail fatally. The process exits with
  // 101 and prints this message, instead of run returning -1.
  EXPECT_EXIT(run("", "https://example.com/"), ::testing::ExitedWithCode(101),
              "ended with a fatal error: Failed to setup app: window `main` can only load pages of "
              "the built-in origin, not `https://example.com/`");
}

} // namespace
