// The program is ended by a signal at every moment of the swap of a real install, or while tar
// unpacks, and the user still has a complete copy of the application (never a half-unpacked one),
// or gets it back from the next install.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/as_user.h"
#include "fixtures/process_handle.h"
#include "fixtures/process_under_id.h"
#include "fixtures/release_server.h"
#include "fixtures/tar_archive.h"
#include "setup/staging.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorly_installer::staging_name;
using vorly_test::executable_of;
using vorly_test::names_in;
using vorly_test::ReleaseServer;
using vorly_test::staging_folder_in;

constexpr const char* OLD_SCRIPT = "#!/bin/sh\necho old\n";
constexpr const char* NEW_SCRIPT = "#!/bin/sh\necho new\n";

std::string target_in(const std::string& dir) { return dir + "/Vorly.app"; }

std::string signal_name(int signal) {
  switch (signal) {
  case SIGTERM: return "TERM";
  case SIGINT: return "INT";
  case SIGHUP: return "HUP";
  case SIGKILL: return "KILL";
  }
  return std::to_string(signal);
}

// How many files the folder holds, at any depth.
std::size_t files_under(const std::string& dir) {
  std::size_t count = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file(error)) ++count;
  return count;
}

// The children of `pid`, from every thread's list.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::istringstream list(vorly_test::read_file(task.path().string() + "/children"));
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

// A release whose bundle holds BIG_FILES files besides its executable, which comes first in the
// archive: tar still has a good while to go once the executable is out.
constexpr std::size_t BIG_FILES = 20000;

const std::string& big_release() {
  static const std::string archive = [] {
    vorly_test::ScratchDir source;
    vorly_test::make_bundle(source.path(), NEW_SCRIPT);
    std::string resources = source / "Vorly.app/Contents/Resources";
    vorly_test::make_dirs(resources);
    for (std::size_t i = 0; i < BIG_FILES; ++i)
      vorly_test::write_file(resources + "/r" + std::to_string(i), std::to_string(i));
    std::string file = source / "release.tar.gz";
    vorly_test::make_archive(
        file, source.path(),
        {"Vorly.app/Contents/MacOS/vorly-desktop", "Vorly.app/Contents/Resources"});
    return vorly_test::read_file(file);
  }();
  return archive;
}

struct Moment {
  bool exchange; // whether the system's one-step exchange is used, or the two renames
  int moves_done;
};

class SwapKill : public ::testing::Test {
protected:
  ReleaseServer release{"1.2.3", NEW_SCRIPT};
  // The installed copy is in the home folder, so that a fresh install without it would go to the
  // system folder instead: where the next install lands shows whether the copy was found.
  std::string apps = release.home + "/Applications";
  std::string target = apps + "/Vorly.app";
  // Whom the installs run as.
  vorly_test::RunAs as;

  void install_old_copy() {
    fs::remove_all(apps);
    fs::remove_all(release.system);
    vorly_test::make_dirs(release.system);
    vorly_test::make_bundle(apps, OLD_SCRIPT);
  }

  std::vector<std::string> seams(const Moment& at) {
    std::vector<std::string> flags{"--hold-after-moves", std::to_string(at.moves_done)};
    if (!at.exchange) flags.push_back("--refuse-exchange");
    return flags;
  }

  // Starts an install that holds at `at`; false when it never got there.
  bool hold_install_at(const Moment& at, std::unique_ptr<vorly_test::Harness>& harness) {
    harness = release.start_harness({}, seams(at), std::nullopt, as);
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    return harness->wait_held() == at.moves_done;
  }

  // The next install, without seams: it ends well and leaves the new copy where the old one was,
  // and nothing else.
  void next_install_cleans_up(const std::string& context) {
    auto harness = release.start_harness({}, {}, std::nullopt, as);
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(60));
    ASSERT_FALSE(events.empty()) << context;
    EXPECT_EQ(json::parse(events.back()), (json{{"step", "done"}})) << context;
    EXPECT_EQ(harness->wait_exit(), 0) << context;
    EXPECT_EQ(executable_of(target), NEW_SCRIPT) << context;
    EXPECT_THAT(names_in(apps), ElementsAre("Vorly.app")) << context;
    EXPECT_THAT(names_in(release.system), IsEmpty()) << context;
  }

  // Starts an install of the big release and returns once tar has unpacked the executable and is
  // still busy with the rest; false when that moment was not seen.
  bool hold_at_unpack(std::unique_ptr<vorly_test::Harness>& harness, const std::string& folder) {
    release.publish_archive(big_release());
    harness = release.start_harness();
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    std::string executable = folder + "/" + staging_name(harness->group()) +
                             "/unpack/Vorly.app/Contents/MacOS/vorly-desktop";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!vorly_test::exists(executable)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // A signed release that tar cannot unpack, so that the next install ends with what the
  // recovery left at the target.
  void publish_unpackable_release() { release.publish_archive("not an archive"); }

  void publish_small_release() {
    vorly_test::ScratchDir source;
    vorly_test::make_bundle(source.path(), NEW_SCRIPT);
    release.publish_archive(vorly_test::make_tar_gz(source.path(), {"Vorly.app"}));
  }

  // Runs one install to its end and returns its final event.
  json install_once() {
    auto harness = release.start_harness({}, {}, std::nullopt, as);
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(60));
    harness->wait_end();
    return events.empty() ? json() : json::parse(events.back());
  }
};

// With the exchange: before it, and after it. With the two renames: before the first, between
// them, and after the second.
const Moment MOMENTS[] = {{true, 0}, {true, 1}, {false, 0}, {false, 1}, {false, 2}};

TEST_F(SwapKill, TerminationSignalsLetTheStepFinishFirst) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (const Moment& at : MOMENTS) {
      std::string context = signal_name(signal) + (at.exchange ? " exchange" : " renames") +
                            " after " + std::to_string(at.moves_done) + " moves";
      install_old_copy();
      std::unique_ptr<vorly_test::Harness> harness;
      ASSERT_TRUE(hold_install_at(at, harness)) << context;
      harness->signal(signal);
      harness->signal(SIGCONT);
      int status = harness->wait_end();
      // The program still ends by the signal, but only after the step: the new copy is in
      // place and the staging folder is gone.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << context << " " << status;
      EXPECT_EQ(executable_of(target), NEW_SCRIPT) << context;
      EXPECT_THAT(names_in(apps), ElementsAre("Vorly.app")) << context;
      next_install_cleans_up(context);
    }
  }
}

TEST_F(SwapKill, AKillLeavesACompleteCopyOrOneTheNextInstallPutsBack) {
  for (const Moment& at : MOMENTS) {
    std::string context = std::string(at.exchange ? "exchange" : "renames") + " after " +
                          std::to_string(at.moves_done) + " moves";
    install_old_copy();
    std::unique_ptr<vorly_test::Harness> harness;
    ASSERT_TRUE(hold_install_at(at, harness)) << context;
    harness->signal(SIGKILL);
    int status = harness->wait_end();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << context;

    std::string at_target = executable_of(target);
    if (!at.exchange && at.moves_done == 1) {
      // Between the two renames nothing can defer a KILL: the old copy is parked in the
      // staging folder, and the next install must put it back instead of deleting it.
      EXPECT_EQ(at_target, "") << context;
      EXPECT_EQ(executable_of(staging_folder_in(apps) + "/previous.app"), OLD_SCRIPT) << context;
    } else {
      EXPECT_TRUE(at_target == OLD_SCRIPT || at_target == NEW_SCRIPT) << context;
    }
    next_install_cleans_up(context);
  }
}

// As at log-out or an out-of-memory kill: the program and its tar are killed together half-way
// through the unpack, once the executable is out. What tar left is never taken for a bundle.
TEST_F(SwapKill, AKillOfTheWholeGroupWhileTarUnpacksNeverInstallsAHalfBundle) {
  for (bool had_copy : {false, true}) {
    std::string context = had_copy ? "with an installed copy" : "first install";
    std::string folder = had_copy ? apps : release.system;
    std::string at_target = folder + "/Vorly.app";
    install_old_copy();
    if (!had_copy) fs::remove_all(apps);

    std::unique_ptr<vorly_test::Harness> harness;
    ASSERT_TRUE(hold_at_unpack(harness, folder)) << context;
    harness->signal_group(SIGKILL);
    harness->wait_end();
    std::string staging = staging_folder_in(folder);
    ASSERT_LT(files_under(staging), BIG_FILES) << context << ": tar was done before the kill";
    EXPECT_EQ(executable_of(at_target), had_copy ? OLD_SCRIPT : "") << context;

    // The next install cannot unpack its archive: it ends with whatever the recovery left.
    publish_unpackable_release();
    EXPECT_EQ(install_once(), (json{{"step", "failed"},
                                    {"message", "Setup stopped before it finished: the download "
                                                "could not be unpacked"}}))
        << context;
    if (had_copy) {
      EXPECT_EQ(executable_of(at_target), OLD_SCRIPT) << context;
      EXPECT_THAT(names_in(folder), ElementsAre("Vorly.app")) << context;
    } else {
      EXPECT_THAT(names_in(folder), IsEmpty()) << context;
    }

    publish_small_release();
    EXPECT_EQ(install_once(), (json{{"step", "done"}})) << context;
    EXPECT_EQ(executable_of(at_target), NEW_SCRIPT) << context;
    EXPECT_THAT(names_in(folder), ElementsAre("Vorly.app")) << context;
  }
}

// Only the program is killed; its tar runs on (held here with SIGSTOP, so that it cannot finish
// before the next install has looked at its folder). The next install does its work without
// touching the folder tar still writes into, and the install after tar has ended clears it away.
TEST_F(SwapKill, ATarThatOutlivesTheProgramKeepsItsFolderFromTheNextInstall) {
  fs::remove_all(apps);
  std::unique_ptr<vorly_test::Harness> harness;
  ASSERT_TRUE(hold_at_unpack(harness, release.system));
  std::vector<pid_t> tools = children_of(harness->group());
  ASSERT_EQ(tools.size(), 1U);
  vorly_test::ProcessHandle tar(tools[0]);
  harness->signal(SIGKILL);
  harness->wait_end();
  // Only now: a group that loses its leader while one of its members is stopped gets SIGHUP.
  ASSERT_TRUE(tar.signal(SIGSTOP)) << "tar was done before the kill";
  std::string staging = staging_folder_in(release.system);
  std::size_t unpacked = files_under(staging);
  ASSERT_LT(unpacked, BIG_FILES);

  publish_small_release();
  EXPECT_EQ(install_once(), (json{{"step", "done"}}));
  EXPECT_EQ(executable_of(target_in(release.system)), NEW_SCRIPT);
  EXPECT_EQ(files_under(staging), unpacked);

  // tar finishes what it began, into the folder it began in.
  tar.signal(SIGCONT);
  ASSERT_TRUE(tar.ends_within(std::chrono::seconds(60)));
  EXPECT_EQ(files_under(staging), BIG_FILES + 1);

  EXPECT_EQ(install_once(), (json{{"step", "done"}}));
  EXPECT_EQ(executable_of(target_in(release.system)), NEW_SCRIPT);
  EXPECT_THAT(names_in(release.system), ElementsAre("Vorly.app"));
}

// An install of an unprivileged user is killed between the two renames, with the old copy
// parked; then a process of another user (root here) gets the killed install's process id, which
// the user may not signal. The next install still puts the parked copy back and updates it, since
// what counts is that no one holds the staging folder's lock.
TEST_F(SwapKill, AProcessOfAnotherUserUnderTheKilledInstallsIdChangesNothing) {
  as.user = vorly_test::NOBODY_UID;
  fs::permissions(release.scratch.path(), fs::perms(0755));
  for (int round = 0; round < 2; ++round) {
    std::string context = "round " + std::to_string(round);
    install_old_copy();
    for (const auto& entry : fs::recursive_directory_iterator(release.home))
      vorly_test::give_to_nobody(entry.path());
    vorly_test::give_to_nobody(release.home);
    vorly_test::give_to_nobody(release.tmp);

    std::unique_ptr<vorly_test::Harness> harness;
    ASSERT_TRUE(hold_install_at({false, 1}, harness)) << context;
    pid_t killed = harness->group();
    harness->signal(SIGKILL);
    harness->wait_end();
    harness.reset();
    ASSERT_EQ(executable_of(staging_folder_in(apps) + "/previous.app"), OLD_SCRIPT) << context;
    ASSERT_EQ(staging_folder_in(apps), apps + "/" + staging_name(killed));

    vorly_test::ProcessUnderId other_user(killed);
    ASSERT_EQ(other_user.pid(), killed) << context << ": the id went to another process first";
    next_install_cleans_up(context);
  }
}

} // namespace
