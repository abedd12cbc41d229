// The wire between the page's script interface and the shell: the messages the injected script
// posts, the replies and events the shell sends back. Pure functions, no GTK.
//
// The page sees, under the interface object's name the program chose (ScriptNames; frozen;
// Object.prototype is left alone):
//   window[name].invoke(command, args)   -> Promise of the reply's JSON value
//   window[name].listen(event, handler)  -> Promise of an unlisten function;
//                                           handler gets {event, payload}
//   window[name].window.current()        -> {minimize, close, startDragging, toggleMaximize},
//                                           each -> Promise
// and an element with the attribute `data-shell-drag-region` moves the window when pressed with
// the primary button, and asks for the maximize toggle on a double click released in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vshell/script_interface.h"

namespace vshell {

// The page origin: the shell's own URL scheme on a fixed host.
inline constexpr std::string_view PAGE_SCHEME = "vshell";
inline constexpr std::string_view PAGE_ORIGIN = "vshell://localhost";
// The name of the script message handler the injected script posts to.
inline constexpr std::string_view MESSAGE_HANDLER = "vshell";

// The per-run key as the bridge carries it: 32 lowercase hex digits.
std::string invoke_key_text(const std::array<std::uint8_t, 16>& random_bytes);

struct BridgeMessage {
  enum class Kind { Ready, Call };
  Kind kind = Kind::Call;
  std::string command;
  nlohmann::json args; // a call's arguments; an empty object when the page gave none
};

// Reads one message of the injected script: {"key":K,"ready":true} or {"key":K,"cmd":C,"args":A}.
// Nothing when it is not such a message or its key is not `key`; such messages are dropped.
std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text, std::string_view key);

// The JSON text the injected script unpacks into a resolved or rejected promise:
// {"ok":true,"value":V} or {"ok":false,"error":V}. Nothing when `json_text` is not one JSON value.
std::optional<std::string> reply_envelope(bool ok, std::string_view json_text);

// The script that hands one event to the page's listeners through the page function
// `deliver_function`. Nothing when `payload_json` is not one JSON value, or when
// `deliver_function` is not a script identifier.
std::optional<std::string> event_script(std::string_view deliver_function, std::string_view event,
                                        std::string_view payload_json);

// The script injected at document start: `global_script` called with the key and the names.
std::string injected_script(std::string_view global_script, std::string_view key,
                            const ScriptNames& names);

// True when `url` is on the page origin (the origin itself, or followed by "/", "?" or "#").
bool is_page_url(std::string_view url, std::string_view origin = PAGE_ORIGIN);

} // namespace vshell
