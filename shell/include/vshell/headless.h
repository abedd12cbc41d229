// A backend without a window: command calls come from the caller, replies, events and the exit
// request go to callbacks. Used by unit tests and the harness.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vshell/app.h"

namespace vshell {

class HeadlessApp {
public:
  struct Callbacks {
    // Called from any thread; must be safe for concurrent use.
    std::function<void(std::string_view event, const std::string& payload_json)> on_event;
    std::function<void(int code)> on_exit;
  };

  HeadlessApp(const Builder& builder, Callbacks callbacks);

  AppHandle handle() const { return AppHandle(core_); }

  // Calls a command as the page would; `on_reply(ok, json_text)` receives the one answer, from
  // whichever thread gives it.
  void invoke(std::string command, Args args,
              std::function<void(bool ok, const std::string& json_text)> on_reply) const;

private:
  std::shared_ptr<AppCore> core_;
};

} // namespace vshell
