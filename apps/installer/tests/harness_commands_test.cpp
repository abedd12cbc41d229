// The four commands through the harness, as the page reaches them.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures/harness.h"
#include "fixtures/scratch.h"

namespace {

using nlohmann::json;
using vorly_test::Harness;
using vorly_test::ScratchDir;

// Each test gets its own scratch folder, and the harness that start() launches is pointed at a
// system Applications folder and a home folder that both lie inside it.
class HarnessCommands : public ::testing::Test {
protected:
  ScratchDir scratch;
  // These initializers read scratch, so scratch must stay declared above them: members are
  // initialized in declaration order.
  std::string system = scratch / "Applications";
  std::string home = scratch / "home";

  // home_value becomes the HOME entry of the harness's environment. CancelAlwaysResolvesNull
  // passes std::nullopt to check cancel without a home value. TMPDIR gets the scratch path.
  std::unique_ptr<Harness> start(std::optional<std::string> home_value) {
    return std::make_unique<Harness>(
        std::vector<std::string>{"--system-applications", system, "--release-base-url",
                                 "http://127.0.0.1:9"},
        std::map<std::string, std::optional<std::string>>{{"HOME", home_value},
                                                          {"TMPDIR", scratch.path()}});
  }
};

// Names must match exactly. A changed case, one extra letter, a name that no command has, and a
// plugin-style name each get "Command <name> not found". The harness still exits with status 0.
TEST_F(HarnessCommands, UnknownNamesAreRejectedAsNotFound) {
  auto harness = start(home);
  // The loops below run to 4, the size of this array, so adding a name means changing both bounds.
  const char* names[] = {"Start_Install", "open_vorlyy", "cancel", "plugin:window|close"};
  for (int i = 0; i < 4; ++i) harness->send(i, names[i], json::object());
  for (int i = 0; i < 4; ++i) {
    auto reply = harness->reply_to(i);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["reject"], "Command " + std::string(names[i]) + " not found");
  }
  EXPECT_EQ(harness->wait_exit(), 0);
}

// A missing, null or string desktopShortcut is rejected, and so is an argument sent as raw bytes
// instead of an object.
TEST_F(HarnessCommands, StartInstallWithBadArgumentsStartsNothing) {
  auto harness = start(home);
  harness->send(1, "start_install", json::object());
  harness->send(2, "start_install", json{{"desktopShortcut", nullptr}});
  harness->send(3, "start_install", json{{"desktopShortcut", "yes"}});
  harness->send(4, "start_install", "{\"desktopShortcut\":true}"); // raw bytes
  for (int id = 1; id <= 4; ++id) {
    auto reply = harness->reply_to(id);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->contains("reject"));
    // rfind(prefix, 0) == 0 holds only when the reply starts with the prefix, so the rest of the
    // message may differ.
    EXPECT_EQ((*reply)["reject"].get<std::string>().rfind(
                  "invalid args `desktopShortcut` for command `start_install`: ", 0),
              0u);
  }
  EXPECT_EQ(harness->wait_exit(), 0);
  // No line the harness printed carries "event", which shows that no rejected start_install began
  // an install.
  for (const json& line : harness->seen) EXPECT_FALSE(line.contains("event")) << line;
}

// cancel_install resolves null whatever it is given, even raw bytes. It is run here with no HOME
// value.
TEST_F(HarnessCommands, CancelAlwaysResolvesNull) {
  auto harness = start(std::nullopt);
  harness->send(1, "cancel_install", json::object());
  harness->send(2, "cancel_install", "raw");
  harness->send(3, "cancel_install", json{{"anything", 1}});
  for (int id = 1; id <= 3; ++id) {
    auto reply = harness->reply_to(id);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (json{{"id", id}, {"resolve", nullptr}}));
  }
  EXPECT_EQ(harness->wait_exit(), 0);
}

TEST_F(HarnessCommands, OpenVorlyWithoutABundleRejectsAndKeepsRunning) {
  // Only the folders down to Contents/MacOS are made, with no executable in them, so open_vorly
  // finds the bundle's folder but nothing to launch.
  vorly_test::make_dirs(system + "/Vorly.app/Contents/MacOS");
  auto harness = start(home);
  harness->send(1, "open_vorly", json{{"startWithComputer", true}});
  auto reply = harness->reply_to(1);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["reject"],
            "Setup stopped before it finished: Vorly was installed but could not be found");
  // A reply to cancel after the rejection shows that the harness still answers commands after a
  // failed open.
  harness->send(2, "cancel_install", json::object());
  EXPECT_TRUE(harness->reply_to(2));
  EXPECT_EQ(harness->wait_exit(), 0);
}

TEST_F(HarnessCommands, OpenVorlyLaunchesTheBundleWithItsFlagAndExits) {
  for (bool start_with_computer : {true, false}) {
    std::string marker = scratch / ("launched-" + std::to_string(start_with_computer));
    // The script writes its arguments to marker.tmp and then moves that file to marker, so marker
    // appears only once it is complete and the polling loop never reads half a file.
    vorly_test::make_bundle(home + "/Applications", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                                        marker + ".tmp'\nmv '" + marker +
                                                        ".tmp' '" + marker + "'\n");
    auto harness = start(home);
    harness->send(1, "open_vorly", json{{"startWithComputer", start_with_computer}});
    auto reply = harness->reply_to(1);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (json{{"id", 1}, {"resolve", nullptr}}));
    // After the resolve, the next line the harness prints must be {"exit":0}.
    auto exit_line = harness->next();
    ASSERT_TRUE(exit_line);
    EXPECT_EQ(*exit_line, (json{{"exit", 0}}));
    EXPECT_EQ(harness->wait_exit(), 0);

    // The launched program runs on its own; wait for what it wrote.
    for (int i = 0; i < 500 && !vorly_test::exists(marker); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above polls at most 500 times, 10 ms apart, about five seconds in all. printf
    // '%s\n' puts each argument on its own line, so the single flag gives that flag and one
    // newline.
    EXPECT_EQ(vorly_test::read_file(marker),
              start_with_computer ? "--start-with-computer\n" : "--no-start-with-computer\n");
  }
}

// A number a test gives the harness is taken exactly or refused: a typo must not turn a seam into
// another one (a hold before the first move instead of after the second).
TEST(HarnessFlags, NumbersAreTakenExactlyOrRefused) {
  // status is the exit code the harness must end with: 0 when the flags are taken, 2 when they are
  // refused.
  struct Case {
    std::vector<std::string> flags;
    int status;
  } cases[] = {
      {{"--hold-after-moves", "2"}, 0},  {{"--hold-after-moves", "two"}, 2},
      {{"--hold-after-moves", "2x"}, 2}, {{"--hold-after-moves", "-1"}, 2},
      {{"--hold-after-moves", ""}, 2},   {{"--stall-seconds", "1"}, 0},
      {{"--stall-seconds", "0"}, 2},     {{"--stall-seconds", "1s"}, 2},
  };
  // Only the plain digits "2" and "1" are accepted. Words, trailing letters, a minus sign, an
  // empty value, and a stall of 0 are all refused.
  for (const Case& c : cases) {
    Harness harness(c.flags);
    EXPECT_EQ(harness.wait_exit(), c.status) << c.flags[0] << " " << c.flags[1];
  }
}

} // namespace
