// What the shell's backends build on: the application core that every AppHandle shares, and the
// interfaces through which the core reaches a backend. Only the shell's own sources include this
// header; programs see the core through vshell/app.h alone.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "vshell/app.h"

namespace vshell {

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

// Where a reply goes; implemented by each backend.
class ReplySink {
public:
  virtual ~ReplySink() = default;
  // `ok` resolves the page's promise with `json_text`, otherwise rejects it with it.
  virtual void send(bool ok, std::string json_text) = 0;
};

// One value per type, registered before the event loop runs and looked up during calls.
class StateStore {
public:
  // Ends the process (fatal) when a value of the same type is already registered.
  void put(const std::type_info& type, std::shared_ptr<void> value);
  std::shared_ptr<void> get(std::type_index type) const;

private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

struct AppCore {
  StateStore states;
  CommandHandler handler;
  std::shared_ptr<Backend> backend;
};

// Hands `call` to the handler; rejects it with "Command {} not found" when the handler declines.
void dispatch(const CommandHandler& handler, Invoke call);

} // namespace vshell
