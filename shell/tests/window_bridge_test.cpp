// The wire format between the page's script interface and the shell.
#include <gtest/gtest.h>

#include "vshell/script_interface.h"
#include "vshell/window_bridge.h"

namespace {

using vshell::BridgeMessage;
// KEY is the lower-case hex of the sixteen bytes built in TheKeyIsHexOfSixteenBytes, where byte i
// is i*17. The messages below that carry this text therefore match the key given to
// parse_bridge_message.
constexpr std::string_view KEY = "00112233445566778899aabbccddeeff";

// A message passes only if it is a JSON object whose "key" is a string equal to the given key, and
// which has either a non-empty string "cmd" or "ready": true. Any other shape gives nullopt.
TEST(BridgeMessages, CallsAndReadyWithTheRightKeyPassEverythingElseIsDropped) {
  auto call = vshell::parse_bridge_message(
      R"({"key":"00112233445566778899aabbccddeeff","cmd":"start_install","args":{"desktopShortcut":true}})",
      KEY);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->kind, BridgeMessage::Kind::Call);
  EXPECT_EQ(call->command, "start_install");
  EXPECT_EQ(call->args, (nlohmann::json{{"desktopShortcut", true}}));

  // Leaving "args" out yields an empty object rather than null.
  auto without_args = vshell::parse_bridge_message(
      R"({"key":"00112233445566778899aabbccddeeff","cmd":"release_info"})", KEY);
  ASSERT_TRUE(without_args.has_value());
  EXPECT_EQ(without_args->args, nlohmann::json::object());

  auto ready = vshell::parse_bridge_message(
      R"({"key":"00112233445566778899aabbccddeeff","ready":true})", KEY);
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->kind, BridgeMessage::Kind::Ready);

  // Each case breaks one condition. They are: no key; a key differing in its last digit; a key
  // with one extra character, so a prefix match is not enough; an empty, null or array key; a key
  // with neither cmd nor ready; ready false; an empty or numeric cmd; a top-level array or string;
  // and text that is not JSON.
  for (std::string_view dropped : {
           R"({"cmd":"release_info","args":{}})",
           R"({"key":"00112233445566778899aabbccddeefe","cmd":"release_info"})",
           R"({"key":"00112233445566778899aabbccddeeff0","cmd":"release_info"})",
           R"({"key":"","cmd":"release_info"})",
           R"({"key":null,"cmd":"release_info"})",
           R"({"key":["00112233445566778899aabbccddeeff"],"cmd":"release_info"})",
           R"({"key":"00112233445566778899aabbccddeeff"})",
           R"({"key":"00112233445566778899aabbccddeeff","ready":false})",
           R"({"key":"00112233445566778899aabbccddeeff","cmd":""})",
           R"({"key":"00112233445566778899aabbccddeeff","cmd":7})",
           R"(["00112233445566778899aabbccddeeff","release_info"])",
           R"("release_info")",
           "{not json",
       })
    EXPECT_FALSE(vshell::parse_bridge_message(dropped, KEY).has_value()) << dropped;
}

// A NUL byte is no JSON: the text must not be read as if it ended there.
TEST(BridgeMessages, TextWithANulByteIsNoJson) {
  using namespace std::string_literals;
  // The same call without a NUL passes first, so each refusal below comes from the NUL alone.
  const std::string call = R"({"key":"00112233445566778899aabbccddeeff","cmd":"release_info"})";
  ASSERT_TRUE(vshell::parse_bridge_message(call, KEY).has_value());
  // The NUL is tried at the end, before trailing text, before a second object and at the start.
  // All are refused, so the whole length of the text is parsed, not just the part up to the first
  // NUL.
  for (const std::string& text : {call + "\0"s, call + "\0garbage"s, call + "\0{}"s, "\0"s + call})
    EXPECT_FALSE(vshell::parse_bridge_message(text, KEY).has_value())
        << testing::PrintToString(text);
  // The same rule holds for the JSON text that reply_envelope and event_script embed. Most of
  // these would read as one JSON value if cut at the NUL.
  for (const std::string& json : {"9\0"s, "9\0 1"s, "null\0"s, "\"a\"\0);alert(1)//"s, "\0"s}) {
    EXPECT_FALSE(vshell::reply_envelope(true, json).has_value()) << testing::PrintToString(json);
    EXPECT_FALSE(vshell::event_script("__APP_DELIVER__", "install-progress", json).has_value())
        << testing::PrintToString(json);
  }
}

// The value text must be exactly one JSON value. On success it goes under "value", on failure
// under "error". Empty text, two values joined by a comma, or broken text give nullopt instead of
// an envelope.
TEST(BridgeMessages, RepliesAreEnvelopesOfOneJsonValue) {
  EXPECT_EQ(vshell::reply_envelope(true, "null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(vshell::reply_envelope(true, R"({"version":"1.2.3","bytes":null})"),
            R"({"ok":true,"value":{"version":"1.2.3","bytes":null}})");
  EXPECT_EQ(vshell::reply_envelope(false, R"("Command nope not found")"),
            R"({"ok":false,"error":"Command nope not found"})");
  EXPECT_FALSE(vshell::reply_envelope(true, "").has_value());
  EXPECT_FALSE(vshell::reply_envelope(true, "null, 1").has_value());
  EXPECT_FALSE(vshell::reply_envelope(false, "}{").has_value());
}

// The payload reaches the deliver function as a JSON string literal holding the payload's text,
// with its quotes escaped. Keys such as __proto__ and text such as </script> therefore arrive only
// as string content, which the page parses itself.
TEST(BridgeMessages, EventsTravelAsTextTheDocumentParses) {
  EXPECT_EQ(vshell::event_script("__APP_DELIVER__", "install-progress", R"({"step":"check"})"),
            R"(window.__APP_DELIVER__("install-progress","{\"step\":\"check\"}");)");
  EXPECT_EQ(vshell::event_script("__APP_DELIVER__", "e", R"({"__proto__":{"x":"</script>"}})"),
            R"(window.__APP_DELIVER__("e","{\"__proto__\":{\"x\":\"</script>\"}}");)");
  // A payload that is not valid JSON gives nullopt, so no script is built.
  EXPECT_FALSE(vshell::event_script("__APP_DELIVER__", "e", "{broken").has_value());
}

// The deliver function's name is written into the script as it is, so only an identifier passes.
TEST(BridgeMessages, EventsGoOnlyToADeliverFunctionNamedByAnIdentifier) {
  // Accepted names start with a letter, underscore or dollar, go on with those or digits, and are
  // written after "window." unchanged.
  for (std::string_view name : {"deliver", "_", "$x", "__APP_SHELL_DELIVER__", "a1"})
    EXPECT_EQ(vshell::event_script(name, "e", "null"),
              "window." + std::string(name) + "(\"e\",\"null\");")
        << name;
  // Refused: empty, a leading digit, a dot, call syntax, a space, a hyphen, a non-ASCII letter and
  // a trailing newline. The identifier check accepts ASCII only.
  for (std::string_view name : {"", "1a", "a.b", "a(1);b", "a b", "a-b", "\u00e9", "a\n"})
    EXPECT_FALSE(vshell::event_script(name, "e", "null").has_value()) << name;
}

TEST(BridgeMessages, TheKeyIsHexOfSixteenBytes) {
  std::array<std::uint8_t, 16> bytes{};
  // For example i=1 gives 17 (hex 11), i=10 gives 170 (aa) and i=15 gives 255 (ff). Each byte
  // always yields two digits, so i=0 gives "00" and the sixteen pairs join into KEY.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(vshell::invoke_key_text(bytes), KEY);
  EXPECT_EQ(vshell::invoke_key_text({}), std::string(32, '0'));
}

TEST(BridgeMessages, TheInjectedScriptCallsTheInterfaceWithTheKeyAndTheNames) {
  const vshell::ScriptNames names{"__APP_SHELL__", "__APP_SHELL_DELIVER__"};
  // The interface source is wrapped as an immediately called function. The key, the interface name
  // and the deliver name are passed to it as JSON string arguments, in that order.
  EXPECT_EQ(vshell::injected_script("function (key) {}", KEY, names),
            "(function (key) {})(\"00112233445566778899aabbccddeeff\",\"__APP_SHELL__\","
            "\"__APP_SHELL_DELIVER__\");");
  std::string_view interface = vshell::global_script_interface();
  EXPECT_TRUE(interface.starts_with("function (key, interfaceName, deliverName) {"));
  EXPECT_NE(interface.find("data-shell-drag-region"), std::string_view::npos);
}

// A page URL needs the exact scheme "vshell" and the exact host "localhost", followed by the end,
// "/", "?" or "#".
TEST(BridgeMessages, PageUrlsAreThoseOfTheOrigin) {
  for (std::string_view url :
       {"vshell://localhost", "vshell://localhost/", "vshell://localhost/index.html",
        "vshell://localhost?x", "vshell://localhost#y"})
    EXPECT_TRUE(vshell::is_page_url(url)) << url;
  // A longer host, another host, another scheme or an upper-case scheme is refused, so the
  // comparison is case-sensitive and not a prefix match.
  for (std::string_view url : {"vshell://localhost.evil/", "vshell://localhostx", "vshell://other/",
                               "https://localhost/", "about:blank", "", "VSHELL://localhost/"})
    EXPECT_FALSE(vshell::is_page_url(url)) << url;
}

} // namespace
