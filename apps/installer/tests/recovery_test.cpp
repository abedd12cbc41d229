// What the next install does with the staging folder an install that was ended half-way left
// behind: it puts the user's copy back when nothing complete is at the target, clears what is no
// longer needed, and leaves alone what is not the user's or what a process still works in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/as_user.h"
#include "fixtures/step_folders.h"
#include "setup/staging.h"

namespace vorly_installer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorly_test::ended_process;
using vorly_test::executable_of;
using vorly_test::leave_staging;
using vorly_test::make_installed_copy;
using vorly_test::names_in;
using vorly_test::NEW_EXECUTABLE;
using vorly_test::NOT_UNPACKED;
using vorly_test::OLD_EXECUTABLE;
using vorly_test::tree_of;

using Recovery = vorly_test::StepFolders;

// What an install that was ended half-way leaves: its staging folder in the folder of the
// installed copy, with the old copy parked, the new one, or both, and nothing at the target.
// Only a parked copy or an accepted unpack is ever put back; a half-unpacked bundle never is.
TEST_F(Recovery, ACopyLeftInTheStagingFolderOfAnEndedInstallIsPutBackFirst) {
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
  // The same under the name an install takes when its first one is taken.
  std::vector<std::pair<std::string, Case>> named;
  for (const Case& c : cases) {
    named.emplace_back(staging_name(c.pid), c);
    named.emplace_back(staging_name(c.pid) + "-aZ09xy", c);
  }
  // An archive that cannot be unpacked, so that the step ends with what it put back.
  vorly_test::write_file(archive, "not an archive");
  for (const auto& [name, c] : named) {
    SCOPED_TRACE(name);
    fs::remove_all(home_apps);
    leave_staging(home_apps + "/" + name, c.unpacked_new, c.accepted, c.parked_old);

    EXPECT_EQ(install(), NOT_UNPACKED) << c.name;
    if (c.restored) {
      EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), c.restored) << c.name;
      EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app")) << c.name;
    } else {
      EXPECT_THAT(names_in(home_apps), IsEmpty()) << c.name;
    }
    EXPECT_FALSE(has_staging(system)) << c.name;
  }
}

// Entries the recovery finds but cannot trust, in an Applications folder that every user may add
// to: another user's, a link, one a process still writes into, bundles the archive itself held,
// and another user's bundle at the target, incomplete or complete. Nothing is moved in, what is
// not the user's is left alone, and the user's parked copy is never deleted while no complete copy
// of the user's own is at the target.
TEST_F(Recovery, RecoveryLeavesAloneWhatItCannotTrust) {
  enum Outcome { Untouched, Removed, ParkedCopyKept };
  std::unique_ptr<vorly_test::LockHolder> holder;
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
         holder = std::make_unique<vorly_test::LockHolder>(leftover);
       },
       Untouched},
      {"an archive that held a parked and an accepted bundle of its own, cut short",
       [](const std::string& leftover) {
         leave_staging(leftover, true, false, false);
         std::string held = vorly_test::make_bundle(leftover + "/unpack/held", NEW_EXECUTABLE);
         fs::rename(held, leftover + "/unpack/previous.app");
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
      {"another user's complete bundle at the target, the user's copy parked",
       [this](const std::string& leftover) {
         leave_staging(leftover, true, true, true);
         vorly_test::run_as_nobody([&] {
           vorly_test::make_bundle(home_apps, "#!/bin/sh\necho theirs\n");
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
    std::string leftover = home_apps + "/" + staging_name(ended_process());
    c.plant(leftover);
    std::string before = tree_of(home_apps);

    std::string target_before = executable_of(home_apps + "/Vorly.app");

    EXPECT_EQ(install(), NOT_UNPACKED) << c.name;
    EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), target_before) << c.name;
    switch (c.outcome) {
    case Untouched: EXPECT_EQ(tree_of(home_apps), before) << c.name; break;
    case Removed: EXPECT_THAT(names_in(home_apps), IsEmpty()) << c.name; break;
    case ParkedCopyKept:
      EXPECT_EQ(executable_of(leftover + "/previous.app"), OLD_EXECUTABLE) << c.name;
      EXPECT_TRUE(vorly_test::exists(leftover + "/previous.app/Contents/old-only")) << c.name;
      break;
    }
    holder.reset();
  }
}

TEST_F(Recovery, AfterPuttingTheCopyBackTheInstallUpdatesItWhereItWas) {
  std::string leftover = home_apps + "/" + staging_name(ended_process());
  leave_staging(leftover, true, true, true);
  EXPECT_EQ(install(), "success");
  EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
  EXPECT_THAT(names_in(system), IsEmpty());
}

TEST_F(Recovery, TheStagingFolderOfAnInstallThatStillWorksInItIsLeftAlone) {
  std::string leftover = home_apps + "/" + staging_name(ended_process());
  leave_staging(leftover, true, true, true);
  vorly_test::LockHolder other_install(leftover);
  std::string before = tree_of(home_apps);
  EXPECT_EQ(install(), "success");
  EXPECT_EQ(tree_of(home_apps), before);
  EXPECT_EQ(executable_of(system + "/Vorly.app"), NEW_EXECUTABLE);
}

TEST_F(Recovery, LeftoversOfEndedInstallsAreRemovedOnceTheTargetHoldsACopy) {
  make_installed_copy(home_apps);
  std::string parked = home_apps + "/" + staging_name(ended_process());
  leave_staging(parked, true, true, true);
  std::string partial = home_apps + "/" + staging_name(ended_process());
  vorly_test::write_file(partial + "/Vorly.app/Contents/Info.plist", "half unpacked");
  // Names that are no staging folder of ours stay.
  std::vector<std::string> others{".vorly-setup-",
                                  ".vorly-setup-0123",
                                  ".vorly-setup-12-abcde",
                                  ".vorly-setup-12-abcdef!",
                                  ".vorly-setup-12-ab-def",
                                  ".vorly-setup-12x",
                                  "notes"};
  for (const std::string& other : others)
    vorly_test::write_file(home_apps + "/" + other + "/keep", "keep");

  EXPECT_EQ(install(), "success");
  EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
  others.push_back("Vorly.app");
  std::sort(others.begin(), others.end());
  EXPECT_EQ(names_in(home_apps), others);
}

TEST_F(Recovery, AParkedCopyThatCannotBeMovedBackIsNeverRemoved) {
  // The parked bundle is root's: the unprivileged user may not move that folder to another one.
  std::string leftover = home_apps + "/" + staging_name(ended_process());
  leave_staging(leftover, true, true, true);
  vorly_test::give_to_nobody(home);
  vorly_test::give_to_nobody(home_apps);
  vorly_test::give_to_nobody(leftover);
  vorly_test::give_to_nobody(leftover + "/unpack");

  EXPECT_EQ(install_as_nobody(), "success\n{\"step\":\"install\"}");
  EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_EQ(executable_of(leftover + "/previous.app"), OLD_EXECUTABLE);
  EXPECT_TRUE(vorly_test::exists(leftover + "/previous.app/Contents/old-only"));
}

// The user's install was killed between the two moves; a process of another user now runs under
// its process id, which the user may not signal. The folder is still settled by its lock.
TEST_F(Recovery, AProcessOfAnotherUserUnderTheLeftoversIdDoesNotKeepItFromBeingSettled) {
  std::string leftover = home_apps + "/" + staging_name(::getpid()); // root's test process
  vorly_test::make_dirs(home_apps);
  vorly_test::give_to_nobody(home);
  vorly_test::give_to_nobody(home_apps);
  std::string made = vorly_test::run_as_nobody([&] {
    leave_staging(leftover, true, true, true);
    return std::string("made");
  });
  ASSERT_EQ(made, "made");

  EXPECT_EQ(install_as_nobody(), "success\n{\"step\":\"install\"}");
  EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
  EXPECT_THAT(names_in(system), IsEmpty());
}

} // namespace
} // namespace vorly_installer
