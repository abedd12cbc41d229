#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/install_error.h"
#include "common/settings.h"
#include "fixtures/as_user.h"
#include "fixtures/progress_log.h"
#include "fixtures/running_copy.h"
#include "fixtures/scratch.h"
#include "fixtures/tar_archive.h"
#include "main/install_handoff.h"
#include "setup/bundle_swap.h"
#include "setup/install_step.h"
#include "setup/staging.h"
#include "vshell/runtime.h"

namespace vorly_installer {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using vorly_test::EnvVar;
using vorly_test::ScratchDir;

constexpr const char* NEW_EXECUTABLE = "#!/bin/sh\n# new release\n";
constexpr const char* OLD_EXECUTABLE = "#!/bin/sh\n# installed release\n";
constexpr const char* NO_FOLDER =
    "Vorly could not be saved to this computer: there is no Applications folder Vorly can be "
    "added to";
constexpr const char* NOT_UNPACKED =
    "Setup stopped before it finished: the download could not be unpacked";

std::string describe(const Status& status) {
  return status.ok() ? "success" : user_message(status.error());
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every path under `dir` with the content of its files, for comparing whole trees.
std::string tree_of(const std::string& dir) {
  std::vector<std::string> lines;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::string line = fs::relative(entry.path(), dir).string();
    if (entry.is_regular_file()) line += " = " + vorly_test::read_file(entry.path());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string executable_text(const std::string& bundle) {
  return vorly_test::read_file(bundle + "/Contents/MacOS/vorly-desktop");
}

class InstallStep : public ::testing::Test {
protected:
  ScratchDir scratch;
  std::string root = fs::canonical(scratch.path()).string();
  std::string system = root + "/Applications";
  std::string home = root + "/home";
  std::string home_apps = home + "/Applications";
  std::string archive = root + "/Vorly_1.2.3_universal.app.tar.gz";
  EnvVar home_var{"HOME", home.c_str()};
  Settings config = with_system(system);

  vorly_test::ProgressLog progress;

  InstallStep() {
    // The unprivileged user must be able to reach everything below the scratch folder.
    fs::permissions(root, fs::perms(0755));
    make_release(archive);
  }

  static Settings with_system(const std::string& dir) {
    Settings config = build_settings();
    config.system_applications_dir = dir;
    return config;
  }

  // A release archive: "Vorly.app" and two top-level entries that must not reach the
  // destination folder.
  void make_release(const std::string& path, unsigned bundle_mode = 0755) {
    std::string from = root + "/release-" + fs::path(path).filename().string();
    vorly_test::write_file(from + "/Vorly.app/Contents/MacOS/vorly-desktop", NEW_EXECUTABLE, 0755);
    vorly_test::write_file(from + "/Vorly.app/Contents/Info.plist", "new");
    vorly_test::write_file(from + "/README.txt", "read me");
    vorly_test::write_file(from + "/extra/file", "extra");
    ::chmod((from + "/Vorly.app").c_str(), bundle_mode);
    vorly_test::make_archive(path, from, {"Vorly.app", "README.txt", "extra"});
  }

  static std::string make_installed_copy(const std::string& dir) {
    std::string bundle = vorly_test::make_bundle(dir, OLD_EXECUTABLE);
    vorly_test::write_file(bundle + "/Contents/old-only", "old");
    return bundle;
  }

  std::vector<std::string> seen_events() { return progress.events(); }

  StepContext context() const { return {config, progress.sink(), system_file_moves()}; }

  std::string install(bool desktop_shortcut = true) {
    return describe(install_app(archive, desktop_shortcut, context()));
  }

  // The result and the events, as an unprivileged user.
  std::string install_as_nobody() {
    return vorly_test::run_as_nobody([this] {
      std::string result = install();
      for (const auto& event : seen_events()) result += "\n" + event;
      return result;
    });
  }

  static bool has_staging(const std::string& dir) {
    for (const auto& name : names_in(dir))
      if (name.rfind(".vorly-setup-", 0) == 0) return true;
    return false;
  }
};

TEST_F(InstallStep, WithoutAnInstalledCopyTheBundleLandsInTheSystemFolder) {
  EXPECT_EQ(install(), "success");
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"install"})"));
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_text(system + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_EQ(vorly_test::read_file(system + "/Vorly.app/Contents/Info.plist"), "new");
  EXPECT_FALSE(vorly_test::exists(home_apps));
  EXPECT_TRUE(vorly_test::exists(archive)); // deleting it is the install task's job
}

TEST_F(InstallStep, TheDesktopShortcutChoiceChangesNothingOnDisk) {
  std::vector<std::string> trees;
  for (bool shortcut : {true, false}) {
    std::string place = root + (shortcut ? "/with" : "/without");
    EnvVar place_home("HOME", (place + "/home").c_str());
    config = with_system(place + "/Applications");
    ASSERT_EQ(install(shortcut), "success");
    trees.push_back(tree_of(place));
  }
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_NE(trees[0].find("Applications/Vorly.app/Contents/MacOS/vorly-desktop"),
            std::string::npos);
}

TEST_F(InstallStep, AnInstalledCopyInTheHomeFolderIsUpdatedThere) {
  vorly_test::make_dirs(system);
  make_installed_copy(home_apps);
  EXPECT_EQ(install(), "success");
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_text(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_FALSE(vorly_test::exists(home_apps + "/Vorly.app/Contents/old-only"));
  EXPECT_THAT(names_in(system), IsEmpty());
}

TEST_F(InstallStep, ALeftoverStagingFolderIsRemovedWithoutFollowingItsLinks) {
  make_installed_copy(system);
  std::string leftover = system + "/.vorly-setup-" + std::to_string(::getpid());
  vorly_test::write_file(root + "/outside/keep", "keep");
  vorly_test::write_file(leftover + "/previous.app/Contents/file", "stale");
  fs::create_directory_symlink(root + "/outside", leftover + "/link");
  fs::create_directory_symlink(root + "/outside", leftover + "/previous.app/link");

  EXPECT_EQ(install(), "success");
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_text(system + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_EQ(vorly_test::read_file(root + "/outside/keep"), "keep");
}

TEST_F(InstallStep, AnArchiveThatCannotBeUnpackedLeavesTheInstalledCopyAlone) {
  make_installed_copy(system);
  const std::string from = root + "/bad";
  vorly_test::write_file(from + "/Other.app/Contents/MacOS/vorly-desktop", NEW_EXECUTABLE, 0755);
  vorly_test::write_file(from + "/Vorly.app/Contents/Info.plist", "no executable");
  vorly_test::write_file(from + "/Flat/Vorly.app/vorly-desktop", NEW_EXECUTABLE, 0755);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"tar without gzip",
       [&](const std::string& a) {
         vorly_test::make_archive(a, root + "/release-" + fs::path(archive).filename().string(),
                                  {"Vorly.app"}, false);
       }},
      {"no Vorly.app",
       [&](const std::string& a) { vorly_test::make_archive(a, from, {"Other.app"}); }},
      {"bundle without its executable",
       [&](const std::string& a) { vorly_test::make_archive(a, from, {"Vorly.app"}); }},
      {"executable outside Contents/MacOS",
       [&](const std::string& a) { vorly_test::make_archive(a, from + "/Flat", {"Vorly.app"}); }},
      {"not an archive", [](const std::string& a) { vorly_test::write_file(a, "not an archive"); }},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = root + "/bad-" + std::to_string(++number) + ".tar.gz";
    c.make(bad);
    size_t before = seen_events().size();
    EXPECT_EQ(describe(install_app(bad, false, context())), NOT_UNPACKED);
    std::vector<std::string> events = seen_events();
    EXPECT_THAT(std::vector<std::string>(events.begin() + before, events.end()),
                ElementsAre(R"({"step":"install"})"));
    EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
    EXPECT_EQ(executable_text(system + "/Vorly.app"), OLD_EXECUTABLE);
    EXPECT_TRUE(vorly_test::exists(system + "/Vorly.app/Contents/old-only"));
  }
}

TEST_F(InstallStep, ATarThatCannotStartStopsWithTheSystemError) {
  make_installed_copy(system);
  config.tools.tar = root + "/no-such-tar";
  EXPECT_EQ(install(), "Setup stopped before it finished: " + io_error_description(ENOENT));
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_text(system + "/Vorly.app"), OLD_EXECUTABLE);
}

// A broken link where the bundle goes: nothing is installed there, so nothing is parked, and
// a folder cannot take the link's place.
TEST_F(InstallStep, ANewBundleThatCannotBeMovedInWithoutAnOldCopyIsASaveError) {
  vorly_test::make_dirs(system);
  fs::create_directory_symlink(root + "/nowhere", system + "/Vorly.app");
  EXPECT_EQ(install(),
            "Vorly could not be saved to this computer: " + io_error_description(ENOTDIR));
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_TRUE(fs::is_symlink(system + "/Vorly.app"));
}

TEST_F(InstallStep, ACopyThatStaysOpenStopsTheInstallBeforeAnythingChanges) {
  std::string executable = vorly_test::make_running_bundle(system);
  vorly_test::RunningCopy restarting(executable, {"", false, true});
  std::string before = tree_of(system);
  EXPECT_EQ(install(), user_message(InstallError::still_open()));
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})"));
  EXPECT_EQ(tree_of(system), before);
}

TEST_F(InstallStep, TheRunningCopyIsStoppedFirstAndOtherBundlesAreLeftAlone) {
  std::string executable = vorly_test::make_running_bundle(system);
  std::string other = vorly_test::make_running_bundle(root + "/Elsewhere");
  std::string log = root + "/mine.log";
  std::string their_log = root + "/theirs.log";
  vorly_test::RunningCopy mine(executable, {log, false, false});
  vorly_test::RunningCopy theirs(other, {their_log, true, false});

  EXPECT_EQ(install(), "success");
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})", R"({"step":"install"})"));
  EXPECT_EQ(vorly_test::read_file(log), "TERM\n");
  EXPECT_EQ(executable_text(system + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_TRUE(theirs.running());
  EXPECT_FALSE(vorly_test::exists(their_log));
}

TEST_F(InstallStep, ACopyInAHomeFolderReachedThroughALinkIsStoppedFirst) {
  std::string real_home = root + "/real-home";
  std::string linked_home = root + "/linked-home";
  std::string executable = vorly_test::make_running_bundle(real_home + "/Applications");
  fs::create_directory_symlink(real_home, linked_home);
  EnvVar linked_home_var("HOME", linked_home.c_str());
  std::string log = root + "/mine.log";
  vorly_test::RunningCopy mine(executable, {log, false, false});

  EXPECT_EQ(install(), "success");
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})", R"({"step":"install"})"));
  EXPECT_EQ(vorly_test::read_file(log), "TERM\n");
  EXPECT_FALSE(mine.running());
  EXPECT_EQ(executable_text(real_home + "/Applications/Vorly.app"), NEW_EXECUTABLE);
}

TEST_F(InstallStep, SpawnedOnTheBlockingPoolItGivesTheStepsResult) {
  vshell::Job<Status> step = spawn_install_step(archive, true, context());
  EXPECT_EQ(describe(step.get()), "success");
  vshell::wait_blocking_idle();
  EXPECT_EQ(executable_text(system + "/Vorly.app"), NEW_EXECUTABLE);
}

// The cases below need a user without root's rights.

TEST_F(InstallStep, ASystemFolderTheUserCannotWriteToFallsBackToTheHomeFolder) {
  vorly_test::make_dirs(system);
  vorly_test::make_dirs(home);
  vorly_test::give_to_nobody(home);
  EXPECT_EQ(install_as_nobody(), "success\n{\"step\":\"install\"}");
  EXPECT_THAT(names_in(system), IsEmpty());
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_text(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
}

TEST_F(InstallStep, AnInstalledCopyInAFolderTheUserCannotWriteToIsNotMovedElsewhere) {
  make_installed_copy(system);
  vorly_test::make_dirs(home);
  vorly_test::give_to_nobody(home);
  EXPECT_EQ(install_as_nobody(), std::string(NO_FOLDER) + "\n{\"step\":\"install\"}");
  EXPECT_FALSE(vorly_test::exists(home_apps));
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_text(system + "/Vorly.app"), OLD_EXECUTABLE);
}

TEST_F(InstallStep, NoWritableFolderAndNoUsableHomeNeverStartsTar) {
  vorly_test::make_dirs(system);
  EnvVar relative("HOME", "home");
  std::string marker = root + "/markers/tar-ran";
  vorly_test::make_dirs(root + "/markers");
  fs::permissions(root + "/markers", fs::perms(0777));
  config.tools.tar = root + "/recording-tar";
  vorly_test::write_file(config.tools.tar,
                         "#!/bin/sh\ntouch '" + marker + "'\nexec /usr/bin/tar \"$@\"\n", 0755);
  EXPECT_EQ(install_as_nobody(), std::string(NO_FOLDER) + "\n{\"step\":\"install\"}");
  EXPECT_FALSE(vorly_test::exists(marker));
  EXPECT_THAT(names_in(system), IsEmpty());
}

TEST_F(InstallStep, AnInstalledCopyThatCannotBeMovedAsideIsASaveError) {
  make_installed_copy(home_apps); // owned by root: moving it to another folder needs write on it
  vorly_test::give_to_nobody(home);
  vorly_test::give_to_nobody(home_apps);
  EXPECT_EQ(install_as_nobody(), "Vorly could not be saved to this computer: " +
                                     io_error_description(EACCES) + "\n{\"step\":\"install\"}");
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_text(home_apps + "/Vorly.app"), OLD_EXECUTABLE);
  EXPECT_TRUE(vorly_test::exists(home_apps + "/Vorly.app/Contents/old-only"));
}

TEST_F(InstallStep, ANewBundleThatCannotBeMovedInPutsTheOldCopyBack) {
  std::string bundle = make_installed_copy(home_apps);
  for (const auto& entry : fs::recursive_directory_iterator(home))
    vorly_test::give_to_nobody(entry.path());
  vorly_test::give_to_nobody(home);
  // A read-only bundle folder cannot be moved to another folder by its owner.
  make_release(archive = root + "/read-only.tar.gz", 0555);

  EXPECT_EQ(install_as_nobody(), "Vorly could not be saved to this computer: " +
                                     io_error_description(EACCES) + "\n{\"step\":\"install\"}");
  EXPECT_EQ(executable_text(home_apps + "/Vorly.app"), OLD_EXECUTABLE);
  EXPECT_TRUE(vorly_test::exists(home_apps + "/Vorly.app/Contents/old-only"));
  // The read-only folders of the unpacked archive are removed with the staging folder too.
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
}

// A process that holds the lock of a staging folder, as the tar of an install that was killed
// does while it still unpacks, until the object goes.
class LockHolder {
public:
  explicit LockHolder(const std::string& folder) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
      char byte = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    ::close(ready[0]);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

private:
  pid_t pid_;
};

// A process that has ended and been reaped: its id names no running process.
pid_t ended_process() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A process that runs until the object goes.
class RunningProcess {
public:
  RunningProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  ~RunningProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_;
};

// What an install that was ended half-way leaves in its staging folder `leftover`, made as the
// step makes it: the folder (its lock then goes, as with a kill), the new bundle when
// `unpacked_new`, the record of the accepted unpack when `accepted`, and the installed copy moved
// in as the parked bundle when `parked_old` (as the swap does, only ever after the record).
void leave_staging(const std::string& leftover, bool unpacked_new, bool accepted, bool parked_old) {
  fs::create_directories(fs::path(leftover).parent_path());
  std::optional<StagingFolder> staging = StagingFolder::create(leftover);
  ASSERT_TRUE(staging);
  if (unpacked_new) vorly_test::make_bundle(leftover, NEW_EXECUTABLE);
  if (accepted) {
    ASSERT_TRUE(staging->accept_unpack());
  }
  if (parked_old) {
    vorly_test::ScratchDir old;
    std::string bundle = vorly_test::make_bundle(old.path(), OLD_EXECUTABLE);
    vorly_test::write_file(bundle + "/Contents/old-only", "old");
    fs::rename(bundle, leftover + "/previous.app");
  }
}

// What an install that was ended half-way leaves: its staging folder in the folder of the
// installed copy, with the old copy parked, the new one, or both, and nothing at the target.
// Only a parked copy or an accepted unpack is ever put back; a half-unpacked bundle never is.
TEST_F(InstallStep, ACopyLeftInTheStagingFolderOfAnEndedInstallIsPutBackFirst) {
  struct Case {
    const char* name;
    pid_t pid;
    bool unpacked_new;
    bool accepted;
    bool parked_old;
    const char* restored; // nullptr: nothing is put at the target
  } cases[] = {
      {"between the two moves", ended_process(), true, true, true, OLD_EXECUTABLE},
      {"an earlier run with this process's id", ::getpid(), true, true, true, OLD_EXECUTABLE},
      {"no copy before, killed before moving the new one in", ended_process(), true, true, false,
       NEW_EXECUTABLE},
      {"no copy before, killed while tar unpacked", ended_process(), true, false, false, nullptr},
      {"killed while tar unpacked, in an earlier run with this process's id", ::getpid(), true,
       false, false, nullptr},
  };
  // An archive that cannot be unpacked, so that the step ends with what it put back.
  vorly_test::write_file(archive, "not an archive");
  for (const auto& c : cases) {
    fs::remove_all(home_apps);
    leave_staging(home_apps + "/.vorly-setup-" + std::to_string(c.pid), c.unpacked_new, c.accepted,
                  c.parked_old);

    EXPECT_EQ(install(), NOT_UNPACKED) << c.name;
    if (c.restored) {
      EXPECT_EQ(executable_text(home_apps + "/Vorly.app"), c.restored) << c.name;
      EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app")) << c.name;
    } else {
      EXPECT_THAT(names_in(home_apps), IsEmpty()) << c.name;
    }
    EXPECT_FALSE(has_staging(system)) << c.name;
  }
}

// Entries the recovery finds but cannot trust, in an Applications folder that every user may add
// to: another user's, a link, one a process still writes into, a record the archive itself held,
// and an incomplete bundle of another user's at the target. Nothing is moved in, what is not the
// user's is left alone, and the user's parked copy is never deleted while no complete copy is at
// the target.
TEST_F(InstallStep, RecoveryLeavesAloneWhatItCannotTrust) {
  enum Outcome { Untouched, Removed, ParkedCopyKept };
  std::unique_ptr<LockHolder> holder;
  struct Case {
    const char* name;
    std::function<void(const std::string& leftover)> plant;
    Outcome outcome;
  } cases[] = {
      {"another user's staging folder with a complete bundle parked",
       [this](const std::string& leftover) {
         vorly_test::run_as_nobody([&] {
           vorly_test::make_bundle(leftover, NEW_EXECUTABLE);
           fs::rename(leftover + "/Vorly.app", leftover + "/previous.app");
           return std::string();
         });
       },
       Untouched},
      {"a link to a staging folder of the user's",
       [this](const std::string& leftover) {
         leave_staging(root + "/elsewhere/.vorly-setup-1", true, true, true);
         fs::create_directory_symlink(root + "/elsewhere/.vorly-setup-1", leftover);
       },
       Untouched},
      {"a staging folder whose tar still runs",
       [&holder](const std::string& leftover) {
         leave_staging(leftover, true, false, false);
         holder = std::make_unique<LockHolder>(leftover);
       },
       Untouched},
      {"a record the archive held, naming another bundle",
       [](const std::string& leftover) {
         leave_staging(leftover, true, false, false);
         vorly_test::write_file(leftover + "/.vorly-setup-accepted", "1:2\n", 0600);
       },
       Removed},
      {"another user's incomplete bundle at the target, the user's copy parked",
       [this](const std::string& leftover) {
         leave_staging(leftover, true, true, true);
         vorly_test::run_as_nobody([&] {
           vorly_test::write_file(home_apps + "/Vorly.app/Contents/Info.plist", "theirs");
           return std::string();
         });
       },
       ParkedCopyKept},
  };
  vorly_test::write_file(archive, "not an archive");
  for (const auto& c : cases) {
    fs::remove_all(home_apps);
    fs::remove_all(root + "/elsewhere");
    vorly_test::make_dirs(home_apps);
    fs::permissions(home_apps, fs::perms(01777));
    std::string leftover = home_apps + "/.vorly-setup-" + std::to_string(ended_process());
    c.plant(leftover);
    std::string before = tree_of(home_apps);

    EXPECT_EQ(install(), NOT_UNPACKED) << c.name;
    EXPECT_FALSE(is_complete_bundle(home_apps + "/Vorly.app")) << c.name;
    switch (c.outcome) {
    case Untouched: EXPECT_EQ(tree_of(home_apps), before) << c.name; break;
    case Removed: EXPECT_THAT(names_in(home_apps), IsEmpty()) << c.name; break;
    case ParkedCopyKept:
      EXPECT_EQ(executable_text(leftover + "/previous.app"), OLD_EXECUTABLE) << c.name;
      EXPECT_TRUE(vorly_test::exists(leftover + "/previous.app/Contents/old-only")) << c.name;
      break;
    }
    holder.reset();
  }
}

TEST_F(InstallStep, AfterPuttingTheCopyBackTheInstallUpdatesItWhereItWas) {
  std::string leftover = home_apps + "/.vorly-setup-" + std::to_string(ended_process());
  leave_staging(leftover, true, true, true);
  EXPECT_EQ(install(), "success");
  EXPECT_EQ(executable_text(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
  EXPECT_THAT(names_in(system), IsEmpty());
}

TEST_F(InstallStep, TheStagingFolderOfAnInstallThatStillRunsIsLeftAlone) {
  RunningProcess other_install;
  std::string leftover = home_apps + "/.vorly-setup-" + std::to_string(other_install.pid());
  leave_staging(leftover, true, true, true);
  std::string before = tree_of(home_apps);
  EXPECT_EQ(install(), "success");
  EXPECT_EQ(tree_of(home_apps), before);
  EXPECT_EQ(executable_text(system + "/Vorly.app"), NEW_EXECUTABLE);
}

TEST_F(InstallStep, LeftoversOfEndedInstallsAreRemovedOnceTheTargetHoldsACopy) {
  make_installed_copy(home_apps);
  std::string parked = home_apps + "/.vorly-setup-" + std::to_string(ended_process());
  leave_staging(parked, true, true, true);
  std::string partial = home_apps + "/.vorly-setup-" + std::to_string(ended_process());
  vorly_test::write_file(partial + "/Vorly.app/Contents/Info.plist", "half unpacked");
  // Names that are no staging folder of ours stay.
  for (const char* other : {".vorly-setup-", ".vorly-setup-0123", ".vorly-setup-12x", "notes"})
    vorly_test::write_file(home_apps + "/" + other + "/keep", "keep");

  EXPECT_EQ(install(), "success");
  EXPECT_EQ(executable_text(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_THAT(names_in(home_apps), ElementsAre(".vorly-setup-", ".vorly-setup-0123",
                                               ".vorly-setup-12x", "Vorly.app", "notes"));
}

TEST_F(InstallStep, AParkedCopyThatCannotBeMovedBackIsNeverRemoved) {
  // The parked bundle is root's: the unprivileged user may not move that folder to another one.
  std::string leftover = home_apps + "/.vorly-setup-" + std::to_string(ended_process());
  leave_staging(leftover, true, true, true);
  vorly_test::give_to_nobody(home);
  vorly_test::give_to_nobody(home_apps);
  vorly_test::give_to_nobody(leftover);
  vorly_test::give_to_nobody(leftover + "/.vorly-setup-accepted");

  EXPECT_EQ(install_as_nobody(), "success\n{\"step\":\"install\"}");
  EXPECT_EQ(executable_text(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_EQ(executable_text(leftover + "/previous.app"), OLD_EXECUTABLE);
  EXPECT_TRUE(vorly_test::exists(leftover + "/previous.app/Contents/old-only"));
}

// Moves that fail on purpose: no file permission makes the way back fail after the old copy
// could be parked, so the swap is given moves that fail where the test says. Most cases take
// the two renames, as on a system without the one-step exchange.
class BundleSwap : public ::testing::Test {
protected:
  ScratchDir scratch;
  std::string target = scratch / "Applications/Vorly.app";
  std::string staging = scratch / "Applications/.vorly-setup-1";
  std::string fresh = staging + "/Vorly.app";
  std::string parked = staging + "/previous.app";
  std::vector<std::pair<std::string, std::string>> calls; // renames
  int exchanges = 0;

  BundleSwap() {
    vorly_test::make_bundle(scratch / "Applications", OLD_EXECUTABLE);
    vorly_test::make_bundle(staging, NEW_EXECUTABLE);
  }

  // Renames for real except where `failures` names the pair; those fail with the given errno.
  // The exchange fails with `exchange_error`, or is the system's when that is 0.
  FileMoves renaming(std::vector<std::tuple<std::string, std::string, int>> failures,
                     int exchange_error = EINVAL) {
    MoveFunction rename = [this, failures](const char* from, const char* to) {
      calls.emplace_back(from, to);
      for (const auto& [f, t, error] : failures) {
        if (f == from && t == to) {
          errno = error;
          return -1;
        }
      }
      return ::rename(from, to);
    };
    MoveFunction exchange = [this, exchange_error](const char* first, const char* second) {
      ++exchanges;
      if (exchange_error == 0) return system_file_moves().exchange(first, second);
      errno = exchange_error;
      return -1;
    };
    return {rename, exchange};
  }
};

TEST_F(BundleSwap, ExchangesTheBundlesInOneStepWhereTheSystemCan) {
  SwapOutcome outcome = swap_bundle(fresh, target, parked, renaming({}, 0));
  EXPECT_TRUE(outcome.result.ok());
  EXPECT_FALSE(outcome.old_copy_stranded);
  EXPECT_EQ(exchanges, 1);
  EXPECT_THAT(calls, IsEmpty());
  EXPECT_EQ(executable_text(target), NEW_EXECUTABLE);
  // The old copy took the new one's place in the staging folder, and goes with it.
  EXPECT_EQ(executable_text(fresh), OLD_EXECUTABLE);
  EXPECT_FALSE(vorly_test::exists(parked));
}

TEST_F(BundleSwap, AnExchangeTheSystemRefusesFallsBackToTheTwoRenames) {
  for (int error : {EINVAL, ENOSYS, ENOTSUP, EXDEV, EACCES}) {
    fs::remove_all(scratch / "Applications");
    vorly_test::make_bundle(scratch / "Applications", OLD_EXECUTABLE);
    vorly_test::make_bundle(staging, NEW_EXECUTABLE);
    calls.clear();
    SwapOutcome outcome = swap_bundle(fresh, target, parked, renaming({}, error));
    EXPECT_TRUE(outcome.result.ok()) << error;
    EXPECT_EQ(calls,
              (std::vector<std::pair<std::string, std::string>>{{target, parked}, {fresh, target}}))
        << error;
    EXPECT_EQ(executable_text(target), NEW_EXECUTABLE) << error;
    EXPECT_EQ(executable_text(parked), OLD_EXECUTABLE) << error;
  }
}

TEST_F(BundleSwap, ParksTheOldCopyAndMovesTheNewOneIn) {
  SwapOutcome outcome = swap_bundle(fresh, target, parked, renaming({}));
  EXPECT_TRUE(outcome.result.ok());
  EXPECT_FALSE(outcome.old_copy_stranded);
  EXPECT_EQ(executable_text(target), NEW_EXECUTABLE);
  EXPECT_EQ(executable_text(parked), OLD_EXECUTABLE);
}

TEST_F(BundleSwap, AFailedParkingEndsTheSwap) {
  SwapOutcome outcome = swap_bundle(fresh, target, parked, renaming({{target, parked, EACCES}}));
  EXPECT_EQ(describe(outcome.result),
            "Vorly could not be saved to this computer: " + io_error_description(EACCES));
  EXPECT_FALSE(outcome.old_copy_stranded);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(executable_text(target), OLD_EXECUTABLE);
}

TEST_F(BundleSwap, AFailedMoveInTakesTheWayBack) {
  SwapOutcome outcome = swap_bundle(fresh, target, parked, renaming({{fresh, target, EXDEV}}));
  EXPECT_EQ(describe(outcome.result),
            "Vorly could not be saved to this computer: " + io_error_description(EXDEV));
  EXPECT_FALSE(outcome.old_copy_stranded);
  EXPECT_EQ(executable_text(target), OLD_EXECUTABLE);
  EXPECT_FALSE(vorly_test::exists(parked));
}

TEST_F(BundleSwap, AFailedWayBackLeavesTheParkedCopyAndReportsTheMoveIn) {
  SwapOutcome outcome =
      swap_bundle(fresh, target, parked, renaming({{fresh, target, EXDEV}, {parked, target, EIO}}));
  EXPECT_EQ(describe(outcome.result),
            "Vorly could not be saved to this computer: " + io_error_description(EXDEV));
  EXPECT_TRUE(outcome.old_copy_stranded);
  EXPECT_FALSE(vorly_test::exists(target));
  EXPECT_EQ(executable_text(parked), OLD_EXECUTABLE);
}

TEST_F(BundleSwap, WithoutAnOldCopyThereIsNoWayBack) {
  fs::remove_all(target);
  SwapOutcome outcome = swap_bundle(fresh, target, parked, renaming({{fresh, target, EXDEV}}, 0));
  EXPECT_EQ(describe(outcome.result),
            "Vorly could not be saved to this computer: " + io_error_description(EXDEV));
  EXPECT_FALSE(outcome.old_copy_stranded);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(exchanges, 0); // nothing to exchange with
}

TEST(SaveError, DescribesTheSystemError) {
  EXPECT_EQ(save_error(EACCES), InstallError::save(io_error_description(EACCES)));
  EXPECT_EQ(user_message(save_error(ENOSPC)),
            "Vorly could not be saved to this computer: No space left on device (os error 28)");
}

} // namespace
} // namespace vorly_installer
