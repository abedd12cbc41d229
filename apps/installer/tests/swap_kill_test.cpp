// The program is ended by a signal at every moment of the swap of a real install, and the user
// still has a complete copy of the application, or gets it back from the next install.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/release_server.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorly_test::ReleaseServer;

constexpr const char* OLD_SCRIPT = "#!/bin/sh\necho old\n";
constexpr const char* NEW_SCRIPT = "#!/bin/sh\necho new\n";

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The bundle's executable, or "" when the bundle is missing or incomplete.
std::string executable_of(const std::string& bundle) {
  std::string executable = bundle + "/Contents/MacOS/vorly-desktop";
  return vorly_test::exists(executable) ? vorly_test::read_file(executable) : "";
}

std::string staging_folder_in(const std::string& dir) {
  for (const std::string& name : names_in(dir))
    if (name.rfind(".vorly-setup-", 0) == 0) return dir + "/" + name;
  return "";
}

std::string signal_name(int signal) {
  switch (signal) {
  case SIGTERM: return "TERM";
  case SIGINT: return "INT";
  case SIGHUP: return "HUP";
  case SIGKILL: return "KILL";
  }
  return std::to_string(signal);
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
    harness = release.start_harness({}, seams(at));
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    for (;;) {
      auto line = harness->next(std::chrono::seconds(60));
      if (!line) return false;
      if (line->contains("held"))
        return (*line)["held"] == at.moves_done && harness->wait_stopped();
      if (line->contains("event") && (*line)["payload"]["step"] == "failed") return false;
    }
  }

  // The next install, without seams: it ends well and leaves the new copy where the old one was,
  // and nothing else.
  void next_install_cleans_up(const std::string& context) {
    auto harness = release.start_harness();
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(60));
    ASSERT_FALSE(events.empty()) << context;
    EXPECT_EQ(json::parse(events.back()), (json{{"step", "done"}})) << context;
    EXPECT_EQ(harness->wait_exit(), 0) << context;
    EXPECT_EQ(executable_of(target), NEW_SCRIPT) << context;
    EXPECT_THAT(names_in(apps), ElementsAre("Vorly.app")) << context;
    EXPECT_THAT(names_in(release.system), IsEmpty()) << context;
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

} // namespace
