// The application shell's public interface: managed state, command calls, replies, events and
// the exit request. It knows nothing about what the program does with them.
//
// Thread safety: AppHandle::emit, AppHandle::exit, AppHandle::state and Reply are safe from any
// thread. Builder is used on the main thread during start-up only.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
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

// The full name of a type as the compiler spells it, e.g. "ns::Type".
std::string type_name(const std::type_info& type);

// What a backend does with events and exit requests. Implementations must accept calls from any
// thread.
class Backend {
public:
  virtual ~Backend() = default;
  // Delivers an event to the page. Returns false when it cannot be delivered any more.
  virtual bool emit(std::string_view event, std::string payload_json) = 0;
  // Queues a request to end the event loop with `code`.
  virtual void request_exit(int code) = 0;
};

// One value per type, registered before the event loop runs and looked up during calls.
class StateStore {
public:
  // Ends the process (fatal) when a value of the same type is already registered.
  void put(std::type_index type, const std::string& name, std::shared_ptr<void> value);
  std::shared_ptr<void> get(std::type_index type) const;

private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

struct AppCore;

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

// Where a reply goes; implemented by each backend.
class ReplySink {
public:
  virtual ~ReplySink() = default;
  // `ok` resolves the page's promise with `json_text`, otherwise rejects it with it.
  virtual void send(bool ok, std::string json_text) = 0;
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

// Decodes the boolean argument `key`. On failure returns nothing and sets `error` to the shell's
// invalid-argument text, which names the key, the command and the reason.
std::optional<bool> bool_arg(const Invoke& call, std::string_view key, std::string& error);

// The shell's text for a managed-state parameter that is not registered.
std::string missing_state_text(std::string_view parameter, std::string_view command);

// Hands `call` to the handler; rejects it with "Command {} not found" when the handler declines.
void dispatch(const CommandHandler& handler, Invoke call);

struct AppCore {
  StateStore states;
  CommandHandler handler;
  std::shared_ptr<Backend> backend;
};

// Collects what the program gives the shell before the application is built.
class Builder {
public:
  Builder();

  template <class T> Builder& manage(std::shared_ptr<T> value) {
    core_->states.put(typeid(T), type_name(typeid(T)), std::move(value));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler);

  // The shared core, handed to a backend when the application is built.
  std::shared_ptr<AppCore> core() const { return core_; }

private:
  std::shared_ptr<AppCore> core_;
};

} // namespace vshell
