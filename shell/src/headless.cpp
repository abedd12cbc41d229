/*
 * Runs the shell without windows: the core's backend hands emitted events and exit requests to
 * callbacks the caller supplies, and invoke passes a command to the core's handler with a reply
 * sink that gives the answer to another callback. The constructor installs the backend, so events
 * reach the callbacks only after it has run; any callback left empty is skipped.
 */
#include "vshell/headless.h"

#include "backend.h"

namespace vshell {
namespace {

class CallbackBackend final : public Backend {
public:
  explicit CallbackBackend(HeadlessApp::Callbacks callbacks) : callbacks_(std::move(callbacks)) {}

  // Reports every event as emitted, even when no on_event callback is set, so an emit never fails
  // here.
  bool emit(std::string_view event, std::string payload_json) override {
    if (callbacks_.on_event) callbacks_.on_event(event, payload_json);
    return true;
  }
  void request_exit(int code) override {
    if (callbacks_.on_exit) callbacks_.on_exit(code);
  }

private:
  HeadlessApp::Callbacks callbacks_;
};

class CallbackSink final : public ReplySink {
public:
  explicit CallbackSink(std::function<void(bool, const std::string&)> on_reply)
      : on_reply_(std::move(on_reply)) {}
  void send(bool ok, std::string json_text) override {
    if (on_reply_) on_reply_(ok, json_text);
  }

private:
  std::function<void(bool, const std::string&)> on_reply_;
};

} // namespace

HeadlessApp::HeadlessApp(const Builder& builder, Callbacks callbacks) : core_(builder.core()) {
  core_->backend = std::make_shared<CallbackBackend>(std::move(callbacks));
}

void HeadlessApp::invoke(std::string command, Args args,
                         std::function<void(bool, const std::string&)> on_reply) const {
  Invoke call{std::move(command), std::move(args), Webview{handle(), "main"},
              Reply(std::make_shared<CallbackSink>(std::move(on_reply)))};
  dispatch(core_->handler, std::move(call));
}

} // namespace vshell
