// What the shell answers for the program's commands: boolean arguments decoded or refused, and
// managed state found or its absence rejected, each with the shell's text.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vshell/app.h"
#include "vshell/headless.h"

namespace {

using vshell::Json;

// One reply as the caller sees it: ok tells a resolve from a reject, and json is the text sent
// with it.
struct Answer {
  bool ok = false;
  std::string json;
};

// Calls `command` with `args` on an application built by `builder` and returns the one answer.
Answer call(const vshell::Builder& builder, const std::string& command, vshell::Args args) {
  // A new app is built for each call. The Counter test still sees 1 and then 2, because the
  // builder keeps the same shared_ptr to the managed state.
  vshell::HeadlessApp app(builder, {});
  Answer answer;
  int answers = 0;
  app.invoke(command, std::move(args), [&](bool ok, const std::string& json) {
    ++answers;
    answer = {ok, json};
  });
  // The callback must have run exactly once by the time invoke returns. With no answer, the result
  // keeps ok false and an empty json.
  EXPECT_EQ(answers, 1);
  return answer;
}

TEST(CommandArguments, BooleansAreDecodedOrRefusedWithTheShellsText) {
  struct Case {
    vshell::Args args;
    std::optional<bool> value;
    std::string reason;
  };
  const std::string missing = "command toggle missing required key flag";
  // Key lookup is case-sensitive, so "Flag" counts as missing. An array of arguments has no keys
  // and also counts as missing. Extra keys are ignored. Each wrong JSON type is named in the
  // refusal, and raw bytes are refused even when they hold valid JSON.
  const std::vector<Case> cases{
      {Json{{"flag", true}}, true, ""},
      {Json{{"flag", false}, {"other", 1}}, false, ""},
      {Json::object(), std::nullopt, missing},
      {Json{{"Flag", true}}, std::nullopt, missing},
      {Json::array({true}), std::nullopt, missing},
      {Json{{"flag", nullptr}}, std::nullopt, "invalid type: null, expected a boolean"},
      {Json{{"flag", 1}}, std::nullopt, "invalid type: number 1, expected a boolean"},
      {Json{{"flag", "true"}}, std::nullopt, "invalid type: string \"true\", expected a boolean"},
      {Json{{"flag", Json::array()}}, std::nullopt, "invalid type: sequence, expected a boolean"},
      {Json{{"flag", Json::object()}}, std::nullopt, "invalid type: map, expected a boolean"},
      {vshell::RawBytes{"{\"flag\":true}"}, std::nullopt,
       "expected a JSON object of arguments, got raw bytes"},
  };
  vshell::Builder builder;
  builder.invoke_handler([](vshell::Invoke& invoke) {
    std::string error;
    std::optional<bool> flag = vshell::bool_arg(invoke, "flag", error);
    if (flag)
      invoke.reply.resolve(*flag ? "true" : "false");
    else
      invoke.reply.reject_text(error);
    return true;
  });
  for (const Case& c : cases) {
    const Answer answer = call(builder, "toggle", c.args);
    // The reason is printed when a check fails, to show which case broke. A refused case must come
    // back as a JSON-encoded string holding the fixed prefix followed by the reason.
    EXPECT_EQ(answer.ok, c.value.has_value()) << c.reason;
    if (c.value)
      EXPECT_EQ(answer.json, *c.value ? "true" : "false");
    else
      EXPECT_EQ(answer.json, Json("invalid args `flag` for command `toggle`: " + c.reason).dump());
  }
  // invalid_args_text builds that same prefix directly: the key, then the command, then the reason
  // after a colon.
  EXPECT_EQ(vshell::invalid_args_text("width", "shell:window|set_size", "expected a width"),
            "invalid args `width` for command `shell:window|set_size`: expected a width");
}

struct Counter {
  int value = 0;
};

// When no Counter is managed, state_arg gives null and the handler sends nothing itself. The
// single rejection that call() requires must then come from state_arg's side, with the text
// checked below.
bool count_handler(vshell::Invoke& invoke) {
  std::shared_ptr<Counter> counter = vshell::state_arg<Counter>(invoke, "counter");
  if (counter) invoke.reply.resolve(std::to_string(++counter->value));
  return true;
}

TEST(ManagedState, FoundByTypeOrTheCallIsRejectedOnce) {
  vshell::Builder managed;
  managed.manage(std::make_shared<Counter>());
  managed.invoke_handler(count_handler);
  EXPECT_EQ(call(managed, "count", Json::object()).json, "1");
  EXPECT_EQ(call(managed, "count", Json::object()).json, "2");

  vshell::Builder bare;
  bare.invoke_handler(count_handler);
  const Answer answer = call(bare, "count", Json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, "\"state not managed for field `counter` on command `count`; it must be "
                         "managed before the command is used\"");
}

} // namespace
