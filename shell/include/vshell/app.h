// The application shell's public interface: managed state, command calls, replies, events and
// the exit request. It knows nothing about what the program does with them.
//
// Thread safety: AppHandle::emit, AppHandle::exit, AppHandle::state and Reply are safe from any
// thread. Builder is used on the main thread during start-up only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <variant>

#include <nlohmann/json.hpp>

namespace vshell {

using Json = nlohmann::json;

// Writes a fatal-error report for the current thread to standard error and ends the process
// with status 101.
[[noreturn]] void fatal(std::string_view message);
// Writes the same report without ending the process, for a thread whose failure is carried to
// another thread that ends it.
void report_fatal(std::string_view message);

// The application core a backend builds on (see the backends' own header); opaque here.
struct AppCore;
// Where a backend sends one call's answer.
class ReplySink;

// The running application as commands and tasks see it. Cheap to copy.
class AppHandle {
public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  template <class T> std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_of(typeid(T)));
  }
  // Sends `payload_json` (already written JSON text) as the event `event`. Returns false when
  // the event name is not acceptable or the page can no longer be reached.
  bool emit(std::string_view event, std::string payload_json) const;
  // Asks the event loop to end with `code` once the current callback has returned.
  void exit(int code) const;

private:
  std::shared_ptr<void> state_of(std::type_index type) const;
  std::shared_ptr<AppCore> core_;
};

// The rejection of a call whose every reply handle is gone without an answer.
inline constexpr std::string_view UNANSWERED_TEXT = "The command ended without an answer.";

// Answers one call exactly once; copies share that once. Safe from any thread. When the last
// copy goes without an answer (a handler or task that failed or forgot), the call is rejected
// with UNANSWERED_TEXT, so the page is never left waiting.
class Reply {
public:
  explicit Reply(std::shared_ptr<ReplySink> sink);

  void resolve(std::string json_text) const { answer(true, std::move(json_text)); }
  void reject(std::string json_text) const { answer(false, std::move(json_text)); }
  // Rejects with `text` written as a JSON string.
  void reject_text(std::string_view text) const;

private:
  void answer(bool ok, std::string json_text) const;
  struct Shared {
    std::shared_ptr<ReplySink> sink;
    std::atomic<bool> done{false};
    ~Shared();
  };
  std::shared_ptr<Shared> shared_;
};

// Arguments as the page sends them (a JSON value) or as raw bytes from other callers.
struct RawBytes {
  std::string bytes;
};
using Args = std::variant<Json, RawBytes>;

struct Webview {
  AppHandle app;
  std::string label;
};

// One command call handed to the command handler.
struct Invoke {
  std::string command;
  Args args;
  Webview webview;
  Reply reply;
};

// Returns true when it took the call (and so answers it, now or later); false leaves the call
// unanswered and the shell rejects it as an unknown command.
using CommandHandler = std::function<bool(Invoke&)>;

// The shell's text for an argument `key` of `command` that cannot be decoded, and why.
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);

// Decodes the boolean argument `key`. On failure returns nothing and sets `error` to the shell's
// invalid-argument text, which names the key, the command and the reason.
std::optional<bool> bool_arg(const Invoke& call, std::string_view key, std::string& error);

// The shell's text for a managed-state parameter that is not registered.
std::string missing_state_text(std::string_view parameter, std::string_view command);

// The managed state of type T, which the command takes as its parameter `parameter`. When none is
// managed, returns nothing and rejects the call with the shell's missing-state text.
template <class T> std::shared_ptr<T> state_arg(const Invoke& call, std::string_view parameter) {
  std::shared_ptr<T> value = call.webview.app.state<T>();
  if (!value) call.reply.reject_text(missing_state_text(parameter, call.command));
  return value;
}

// Collects what the program gives the shell before the application is built.
class Builder {
public:
  Builder();

  // Registers `value` as the state of type T. Ends the process (fatal) when state of that type
  // is already managed.
  template <class T> Builder& manage(std::shared_ptr<T> value) {
    return manage_state(typeid(T), std::move(value));
  }
  Builder& invoke_handler(CommandHandler handler);

  // The shared core, handed to a backend when the application is built.
  std::shared_ptr<AppCore> core() const { return core_; }

private:
  Builder& manage_state(const std::type_info& type, std::shared_ptr<void> value);
  std::shared_ptr<AppCore> core_;
};

} // namespace vshell
