#include "vshell/window_bridge.h"

namespace vshell {
namespace {

using Json = nlohmann::json;

std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// nlohmann-json takes a NUL byte for the end of its input and would accept "9\0anything" as 9.
// No JSON text holds a raw NUL (inside a string it must be escaped), so one refuses the text.
Json parse_json(std::string_view text) {
  // Braces would pick nlohmann-json's list constructor and make an array of one element.
  if (text.find('\0') != std::string_view::npos)
    return Json(Json::value_t::discarded); // NOLINT(modernize-return-braced-init-list)
  return Json::parse(text, nullptr, false);
}

bool is_json(std::string_view text) {
  return text.find('\0') == std::string_view::npos && Json::accept(text);
}

// ASCII letters, digits, "_" and "$", not beginning with a digit: a name a script may use as it
// is.
bool is_identifier(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

// Compares without an early exit, so the time taken says nothing about where a guess went wrong.
bool same_key(std::string_view given, std::string_view key) {
  if (given.size() != key.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ key[i]);
  return difference == 0;
}

} // namespace

std::string invoke_key_text(const std::array<std::uint8_t, 16>& random_bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (std::uint8_t byte : random_bytes) {
    key += digits[byte >> 4];
    key += digits[byte & 0x0F];
  }
  return key;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view json_text,
                                                  std::string_view key) {
  Json message = parse_json(json_text);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  auto given = message.find("key");
  if (given == message.end() || !given->is_string() || !same_key(given->get<std::string>(), key))
    return std::nullopt;

  auto command = message.find("cmd");
  if (command == message.end()) {
    auto ready = message.find("ready");
    if (ready != message.end() && *ready == true)
      return BridgeMessage{BridgeMessage::Kind::Ready, {}, {}};
    return std::nullopt;
  }
  if (!command->is_string() || command->get<std::string>().empty()) return std::nullopt;
  BridgeMessage call{BridgeMessage::Kind::Call, command->get<std::string>(), Json::object()};
  if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  return call;
}

std::optional<std::string> reply_envelope(bool ok, std::string_view json_text) {
  if (!is_json(json_text)) return std::nullopt;
  return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") +
         std::string(json_text) + "}";
}

std::optional<std::string> event_script(std::string_view deliver_function, std::string_view event,
                                        std::string_view payload_json) {
  if (!is_identifier(deliver_function) || !is_json(payload_json)) return std::nullopt;
  // The payload travels as a string and is parsed by the page, so that JSON keys such as
  // "__proto__" stay plain keys instead of acting as they would in an object literal.
  return "window." + std::string(deliver_function) + "(" + json_string(event) + "," +
         json_string(payload_json) + ");";
}

std::string injected_script(std::string_view global_script, std::string_view key,
                            const ScriptNames& names) {
  return "(" + std::string(global_script) + ")(" + json_string(key) + "," +
         json_string(names.interface_object) + "," + json_string(names.deliver_function) + ");";
}

bool is_page_url(std::string_view url, std::string_view origin) {
  if (!url.starts_with(origin)) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

} // namespace vshell
