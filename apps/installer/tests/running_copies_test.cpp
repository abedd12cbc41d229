/*
 * Exercises how the installer finds and stops running copies of the desktop executable, using real
 * processes started from two bundles with the same executable name in different folders. Paths are
 * compared after normalize_command_path, so letter case and the route through links do not matter,
 * and pids come from pgrep and ps output. stop_running_copies does nothing when no copy matches;
 * otherwise it records a closing event, asks the copy to quit over the port found under HOME, then
 * sends TERM and finally KILL. A final search that still finds a copy fails the step with
 * InstallError::still_open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "fixtures/as_user.h"
#include "fixtures/bounded.h"
#include "fixtures/progress_log.h"
#include "fixtures/quit_listener.h"
#include "fixtures/running_copy.h"
#include "fixtures/scratch.h"
#include "setup/command_path.h"
#include "setup/running_copies.h"

namespace vorly_installer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorly_test::EnvVar;
using vorly_test::QuitListener;
using vorly_test::RunningCopy;
using vorly_test::ScratchDir;

// Invalid bytes are replaced rather than rejected, with the counts the trailing comments give;
// every slash becomes a backslash and the rest is lower-cased.
TEST(NormalizeCommandPath, DecodesLossilyTurnsSlashesAndLowerCases) {
  struct Case {
    std::string bytes;
    std::string normal;
  } cases[] = {
      {"/Applications/Vorly.app/Contents/MacOS/vorly-desktop",
       "\\applications\\vorly.app\\contents\\macos\\vorly-desktop"},
      {"/\xC3\x84/\xC3\x96\xC3\x9C", "\\\xC3\xA4\\\xC3\xB6\xC3\xBC"}, // Ä Ö Ü
      {"\xC4\xB0", "i\xCC\x87"},                                      // İ: two code points
      {"\xC7\x85", "\xC7\x86"},                                       // title-case Dž
      {"\xE2\x84\xAA\xE2\x84\xA6", "k\xCF\x89"},                      // Kelvin, Ohm signs
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                   // capital sharp s
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                       // Deseret
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/\xCE\xA3\xCE\x91",
       "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82\\\xCF\x83\xCE\xB1"},
      {"\xCE\xA3", "\xCF\x83"},                                   // lone sigma
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"}, // sigma inside a word
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                             // cut sequence: one
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_command_path(c.bytes), c.normal) << c.bytes;
}

// Waits until `path` exists, for at most 20 seconds; false when it never appears.
bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (vorly_test::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return vorly_test::exists(path);
}

class RunningCopies : public ::testing::Test {
protected:
  ScratchDir scratch;
  // Canonical form resolves links in the scratch path, so expected paths match the resolved paths
  // the system may report for processes.
  std::string root = fs::canonical(scratch.path()).string();
  // Both bundles hold an executable of the same name, so only the full path tells a copy of target
  // from one of elsewhere.
  std::string target = vorly_test::make_running_bundle(root + "/Applications");
  std::string elsewhere = vorly_test::make_running_bundle(root + "/Elsewhere");
  std::string home = root + "/home";
  // HOME points under the scratch root, where port_folder() looks for the quit channel's port
  // file.
  EnvVar home_var{"HOME", home.c_str()};
  Settings config = build_settings();

  vorly_test::ProgressLog progress;

  std::vector<std::string> seen_events() { return progress.events(); }
  static Pid pid_of(const RunningCopy& copy) { return static_cast<Pid>(copy.pid()); }
  std::string port_folder() const {
    return vorly_test::quit_folder(home, config.desktop_bundle_id);
  }
};

TEST_F(RunningCopies, FindsOnlyCopiesOfTheGivenExecutable) {
  RunningCopy mine(target, {});
  RunningCopy theirs(elsewhere, {});
  EXPECT_THAT(running_pids(target, config), ElementsAre(pid_of(mine)));
  EXPECT_THAT(running_pids(elsewhere, config), ElementsAre(pid_of(theirs)));
}

// Only the folders are upper-cased; normalization lower-cases the whole path before comparing, so
// the copy still matches.
TEST_F(RunningCopies, IgnoresLetterCaseInThePath) {
  RunningCopy mine(target, {});
  std::string folder = root + "/Applications/Vorly.app/Contents/MacOS";
  std::transform(folder.begin(), folder.end(), folder.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_THAT(running_pids(folder + "/vorly-desktop", config), ElementsAre(pid_of(mine)));
}

// The system may list a copy by the path it was started with or by the path with its links
// resolved (Linux prints the resolved one); either way it is the copy at the expected path.
TEST_F(RunningCopies, FindsACopyHoweverItsFolderIsReached) {
  std::string real_home = root + "/real-home";
  std::string real = vorly_test::make_running_bundle(real_home + "/Applications");
  fs::create_directory_symlink(real_home, root + "/linked-home");
  fs::create_directory_symlink(real_home + "/Applications", root + "/linked-apps");
  const std::string in_bundle = "/Vorly.app/Contents/MacOS/vorly-desktop";
  std::string through_home = root + "/linked-home/Applications" + in_bundle;
  std::string through_apps = root + "/linked-apps" + in_bundle;
  RunningCopy theirs(elsewhere, {});
  struct Case {
    std::string started;
    std::string expected;
  } cases[] = {
      {real, through_home},
      {real, through_apps},
      {through_home, through_home},
      {through_home, real},
      {through_apps, through_home},
      {real, root + "/linked-home/./Applications/../Applications" + in_bundle},
  };
  // Each case starts a copy through one route and looks for it through another, including a path
  // with "." and ".." parts.
  for (const Case& c : cases) {
    RunningCopy copy(c.started, {});
    EXPECT_THAT(running_pids(c.expected, config), ElementsAre(pid_of(copy)))
        << "started as " << c.started << ", looked for as " << c.expected;
  }
}

TEST_F(RunningCopies, ReadsPgrepLinesLooselyAndKeepsTheirOrderAndRepeats) {
  RunningCopy mine(target, {});
  std::string pid = std::to_string(mine.pid());
  std::string fake_pgrep = root + "/pgrep";
  // The fake pgrep prints " +PID " with CR LF, a blank line, "abc", "-1", a value past 32 bits and
  // the pid again without a final newline; only the first and last lines yield the pid, and both
  // are kept in order.
  vorly_test::write_file(
      fake_pgrep,
      "#!/bin/sh\nprintf ' +" + pid + " \\r\\n\\nabc\\n-1\\n4294967296\\n" + pid + "'\n", 0755);
  config.tools.pgrep = fake_pgrep;
  EXPECT_THAT(running_pids(target, config), ElementsAre(pid_of(mine), pid_of(mine)));
}

// Both pgrep and ps are needed: if either cannot start, nothing is found, while the unchanged
// config still finds the running copy.
TEST_F(RunningCopies, FindsNothingWhenAToolCannotStart) {
  RunningCopy mine(target, {});
  Settings no_pgrep = config, no_ps = config;
  no_pgrep.tools.pgrep = root + "/missing-pgrep";
  no_ps.tools.ps = root + "/missing-ps";
  EXPECT_THAT(running_pids(target, no_pgrep), IsEmpty());
  EXPECT_THAT(running_pids(target, no_ps), IsEmpty());
  EXPECT_THAT(running_pids(target, config), ElementsAre(pid_of(mine)));
}

TEST_F(RunningCopies, SendSignalIsTrueOnlyWhenKillSucceeds) {
  RunningCopy copy(target, {});
  // "-0" sends no signal and only checks that kill can reach the process.
  EXPECT_TRUE(send_signal(pid_of(copy), "-0", config));
  Settings no_kill = config;
  no_kill.tools.kill = root + "/missing-kill";
  EXPECT_FALSE(send_signal(pid_of(copy), "-0", no_kill));
  EXPECT_TRUE(send_signal(pid_of(copy), "-TERM", config));
  auto ending = copy.first_ending();
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->signal, SIGTERM);
  // After TERM ends the copy, the same probe fails, so the result tracks kill's success, not the
  // process's past.
  EXPECT_FALSE(send_signal(pid_of(copy), "-0", config));
}

TEST_F(RunningCopies, WaitForExitKeepsTheLiveOnesInOrder) {
  RunningCopy first(target, {});
  RunningCopy gone(target, {});
  RunningCopy last(elsewhere, {});
  ASSERT_TRUE(send_signal(pid_of(gone), "-KILL", config));
  ASSERT_TRUE(gone.first_ending().has_value());
  std::vector<Pid> listed{pid_of(first), pid_of(gone), pid_of(last)};

  // An empty list returns empty at once.
  EXPECT_THAT(wait_for_exit({}, 5, config), IsEmpty());
  // At the deadline before any probe: the list comes back as it was.
  EXPECT_EQ(wait_for_exit(listed, 0, config), listed);
  // Within one second the killed copy is dropped and the other two keep their order.
  EXPECT_THAT(wait_for_exit(listed, 1, config), ElementsAre(pid_of(first), pid_of(last)));
  ASSERT_TRUE(send_signal(pid_of(first), "-TERM", config));
  ASSERT_TRUE(send_signal(pid_of(last), "-TERM", config));
  // After both get TERM, the list empties within TERM_WAIT_SECS.
  EXPECT_THAT(wait_for_exit(listed, TERM_WAIT_SECS, config), IsEmpty());
}

TEST_F(RunningCopies, NothingRunningMeansNoEventNoQuitRequestNoSignal) {
  QuitListener listener({QuitListener::Mode::Reply, "ok\n", true, {}});
  // The quit listener is registered but must never be contacted, since only a copy of another
  // executable runs.
  vorly_test::write_port_file(port_folder(), std::to_string(listener.port()));
  RunningCopy theirs(elsewhere, {root + "/theirs.log", false, false});
  EXPECT_TRUE(stop_running_copies(progress.sink(), target, config).ok());
  EXPECT_THAT(seen_events(), IsEmpty());
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_TRUE(theirs.running());
  // The other copy's log, which records signals it receives, is never created.
  EXPECT_FALSE(vorly_test::exists(root + "/theirs.log"));
}

TEST_F(RunningCopies, ACopyThatQuitsWhenAskedGetsNoSignal) {
  std::string log = root + "/mine.log";
  RunningCopy mine(target, {log, false, false});
  size_t events_at_request = 0;
  QuitListener listener({QuitListener::Mode::Reply, "ok\n", true, [&](const std::string&) {
                           events_at_request = seen_events().size();
                           ::kill(mine.pid(), SIGUSR1); // the app's own way out
                         }});
  vorly_test::write_port_file(port_folder(), std::to_string(listener.port()));

  EXPECT_TRUE(stop_running_copies(progress.sink(), target, config).ok());
  // One event already exists when the quit request arrives, so the closing event is recorded
  // before the copy is asked to quit.
  EXPECT_EQ(events_at_request, 1u);
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})"));
  auto ending = mine.first_ending();
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->signal, SIGUSR1);
  EXPECT_FALSE(vorly_test::exists(log));
}

// The slow path in full: quit accepted but ignored (10 s), TERM ignored (3 s), then KILL.
TEST_F(RunningCopies, ACopyThatIgnoresQuitAndTermIsKilledAndOthersAreLeftAlone) {
  std::string log = root + "/mine.log";
  std::string their_log = root + "/theirs.log";
  RunningCopy mine(target, {log, true, false});
  RunningCopy theirs(elsewhere, {their_log, true, false});
  QuitListener listener({QuitListener::Mode::Reply, "ok\n", true,
                         [&](const std::string&) { vorly_test::write_file(log, "quit\n"); }});
  vorly_test::write_port_file(port_folder(), std::to_string(listener.port()));

  EXPECT_TRUE(stop_running_copies(progress.sink(), target, config).ok());
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})"));
  // The listener writes "quit" and the copy then records TERM, so quit came first and TERM second;
  // the copy still ends by SIGKILL.
  EXPECT_EQ(vorly_test::read_file(log), "quit\nTERM\n");
  auto ending = mine.first_ending();
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->signal, SIGKILL);
  EXPECT_TRUE(theirs.running());
  EXPECT_FALSE(vorly_test::exists(their_log));
}

// A copy that answers its quit channel a byte at a time, never ending the line, does not hold
// the step: after the exchange's deadline the step goes on to TERM.
TEST_F(RunningCopies, ACopyThatAnswersWithoutEndGetsTerm) {
  std::string log = root + "/mine.log";
  RunningCopy mine(target, {log, false, false});
  // A thousand spaces sent 1.5 s apart with no newline would take far longer than the step may
  // wait on the quit exchange.
  QuitListener::Behaviour endless{QuitListener::Mode::Reply, std::string(1000, ' '), true, {}};
  endless.reply_gap = std::chrono::milliseconds(1500);
  auto listener = std::make_unique<QuitListener>(endless);
  vorly_test::write_port_file(port_folder(), std::to_string(listener->port()));
  std::optional<bool> stopped = vorly_test::finish_within<bool>(
      [&] { return stop_running_copies(progress.sink(), target, config).ok(); },
      [&] { listener.reset(); });
  ASSERT_TRUE(stopped) << "the step waited on the quit channel";
  EXPECT_TRUE(*stopped);
  EXPECT_EQ(listener->connections(), 1);
  EXPECT_EQ(vorly_test::read_file(log), "TERM\n");
  auto ending = mine.first_ending();
  ASSERT_TRUE(ending.has_value());
  // The copy exits on TERM after logging it, rather than dying from a later KILL.
  EXPECT_TRUE(ending->exited);
}

TEST_F(RunningCopies, WithoutAUsableHomeTermGoesOutAtOnce) {
  // With HOME unset no port file can be found, so the quit request is skipped and TERM is the
  // first thing the copy gets.
  EnvVar no_home("HOME", nullptr);
  std::string log = root + "/mine.log";
  RunningCopy mine(target, {log, false, false});
  EXPECT_TRUE(stop_running_copies(progress.sink(), target, config).ok());
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})"));
  EXPECT_EQ(vorly_test::read_file(log), "TERM\n");
  auto ending = mine.first_ending();
  ASSERT_TRUE(ending.has_value());
  EXPECT_TRUE(ending->exited);
}

TEST_F(RunningCopies, ACopyFoundUnderAnotherLetterCaseIsStopped) {
  RunningCopy mine(target, {});
  // No port file is written here, so the upper-cased path leads straight to TERM, from which the
  // copy dies.
  std::string shouted = root + "/APPLICATIONS/VORLY.APP/Contents/MacOS/vorly-desktop";
  EXPECT_TRUE(stop_running_copies(progress.sink(), shouted, config).ok());
  auto ending = mine.first_ending();
  ASSERT_TRUE(ending.has_value());
  EXPECT_EQ(ending->signal, SIGTERM);
}

// Between the search and the signals the process behind a listed identifier may have become
// another program (here the copy replaces itself while the quit request is answered): it is no
// copy any more and gets no signal.
TEST_F(RunningCopies, AnIdentifierThatNoLongerRunsTheCopyGetsNoSignal) {
  std::string other_log = root + "/other.log";
  std::string other_started = root + "/other.started";
  std::string other = root + "/other-program";
  // The replacement program logs TERM to other_log, marks its start with other_started, then loops
  // forever.
  vorly_test::write_file(other,
                         "#!/bin/sh\ntrap 'echo TERM >> \"" + other_log + "\"' TERM\n: > \"" +
                             other_started + "\"\nwhile :; do sleep 1; done\n",
                         0755);
  RunningCopy copy(target, {}, other);
  bool became_other = false;
  QuitListener listener({QuitListener::Mode::Reply, "no\n", true, [&](const std::string&) {
                           ::kill(copy.pid(), SIGUSR1);
                           // The listener replies "no", makes the copy replace itself, and waits
                           // up to 20 seconds for the replacement to start before the step goes
                           // on.
                           became_other = wait_for_file(other_started);
                         }});
  vorly_test::write_port_file(port_folder(), std::to_string(listener.port()));

  EXPECT_TRUE(stop_running_copies(progress.sink(), target, config).ok());
  ASSERT_TRUE(became_other);
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})"));
  EXPECT_TRUE(copy.running());
  // The replacement is still running and logged no TERM, so the changed process was left alone.
  EXPECT_FALSE(vorly_test::exists(other_log));
}

TEST_F(RunningCopies, ACopyStartedAgainDuringTheSignalsIsStillOpen) {
  // This copy starts again after being stopped, so the final search still finds one.
  RunningCopy restarting(target, {"", false, true});
  Status result = stop_running_copies(progress.sink(), target, config);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), InstallError::still_open());
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})"));
  // At least two starts show the restart happened during the step.
  EXPECT_GE(restarting.starts(), 2);
}

// Another user's process: ps is made to claim it (on Linux ps cannot read another user's
// executable path and prints "-"), and kill may not signal it, so every probe counts it as gone,
// yet the final search still finds it.
TEST_F(RunningCopies, ACopyTheKillToolCannotSignalIsStillOpen) {
  RunningCopy roots_copy(target, {});
  // Opens the scratch root to other users, so the step run as nobody can reach the paths under it.
  fs::permissions(root, fs::perms(0755));
  config.tools.ps = root + "/claiming-ps";
  vorly_test::write_file(config.tools.ps, "#!/bin/sh\necho '" + target + "'\n", 0755);
  EnvVar no_home("HOME", nullptr);
  // The step runs as another user, who may not signal root's copy; its result and events are
  // joined into one text.
  std::string outcome = vorly_test::run_as_nobody([&] {
    Status result = stop_running_copies(progress.sink(), target, config);
    std::string text = result.ok() ? "success" : user_message(result.error());
    for (const auto& event : seen_events()) text += "\n" + event;
    return text;
  });
  EXPECT_EQ(outcome, user_message(InstallError::still_open()) + "\n{\"step\":\"closing\"}");
  EXPECT_TRUE(roots_copy.running());
}

} // namespace
} // namespace vorly_installer
