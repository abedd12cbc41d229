// The script bridge's wire: the page's messages in, replies and events out.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "reference.h"
#include "vshell/window_bridge.h"

namespace {

using Json = nlohmann::json;
using vorly_fuzz::utf8_valid;

constexpr std::string_view KEY = "00112233445566778899aabbccddeeff";
constexpr std::string_view OTHER_KEY = "00112233445566778899aabbccddeefe";

// What any JSON text the bridge takes must be: UTF-8 (RFC 8259 allows nothing else on the wire)
// without a NUL byte (no JSON text holds one, raw, in or out of a string).
bool could_be_json(std::string_view text) {
  return utf8_valid(text) && text.find('\0') == std::string_view::npos;
}

Json parsed(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  FUZZ_CHECK(!value.is_discarded());
  return value;
}

// A message is taken only with its own key, and written again holds what was taken from it.
void check_message(std::string_view text) {
  std::optional<vshell::BridgeMessage> message = vshell::parse_bridge_message(text, KEY);
  if (!message) return;
  FUZZ_CHECK(could_be_json(text));
  FUZZ_CHECK(!vshell::parse_bridge_message(text, OTHER_KEY));
  FUZZ_CHECK(!vshell::parse_bridge_message(text, KEY.substr(1)));
  Json again{{"key", std::string(KEY)}};
  if (message->kind == vshell::BridgeMessage::Kind::Ready) {
    again["ready"] = true;
  } else {
    FUZZ_CHECK(!message->command.empty());
    again["cmd"] = message->command;
    again["args"] = message->args;
  }
  std::optional<vshell::BridgeMessage> reread = vshell::parse_bridge_message(again.dump(), KEY);
  FUZZ_CHECK(reread && reread->kind == message->kind && reread->command == message->command &&
             reread->args == message->args);
}

// A message with any other key is dropped: one a character shorter or longer, or with one
// character changed.
void check_other_keys(std::string_view input) {
  std::string key(KEY);
  std::size_t at = input.size() % key.size();
  for (std::string other :
       {key.substr(0, at), key + (input.empty() ? "0" : std::string(input.substr(0, 1))),
        key.substr(0, at) + (key[at] == 'f' ? "e" : "f") + key.substr(at + 1)}) {
    Json message{{"key", other}, {"ready", true}};
    FUZZ_CHECK(!vshell::parse_bridge_message(
        message.dump(-1, ' ', false, Json::error_handler_t::replace), KEY));
  }
}

// A reply is wrapped only when it is one JSON value, and the envelope holds that value.
void check_reply(std::string_view text, bool ok) {
  std::optional<std::string> envelope = vshell::reply_envelope(ok, text);
  if (!envelope) return;
  FUZZ_CHECK(could_be_json(text));
  std::string prefix = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  FUZZ_CHECK(*envelope == prefix + std::string(text) + "}");
  Json unpacked = parsed(*envelope);
  FUZZ_CHECK(unpacked.size() == 2 && unpacked["ok"] == ok);
  FUZZ_CHECK(unpacked[ok ? "value" : "error"] == parsed(text));
}

// An event's script hands the page the event name and the payload's exact text as two strings.
void check_event(std::string_view event, std::string_view payload) {
  constexpr std::string_view deliver = "__deliver__";
  std::optional<std::string> script = vshell::event_script(deliver, event, payload);
  if (!script) return;
  FUZZ_CHECK(could_be_json(payload));
  std::string call = "window." + std::string(deliver) + "(";
  FUZZ_CHECK(script->starts_with(call) && script->ends_with(");"));
  std::string_view arguments =
      std::string_view(*script).substr(call.size(), script->size() - call.size() - 2);
  Json both = parsed("[" + std::string(arguments) + "]");
  FUZZ_CHECK(both.is_array() && both.size() == 2 && both[0].is_string() && both[1].is_string());
  if (utf8_valid(event)) FUZZ_CHECK(both[0] == std::string(event));
  FUZZ_CHECK(both[1] == std::string(payload));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check_message(input);
  check_other_keys(input);
  check_reply(input, true);
  check_reply(input, false);
  check_event("install-progress", input);
  check_event(input, "null");
  return 0;
}
