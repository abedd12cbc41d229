// The installation step on real folders: where the bundle lands, what stays untouched when it
// cannot, and what it does with the running copy.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/install_error.h"
#include "fixtures/as_user.h"
#include "fixtures/running_copy.h"
#include "fixtures/step_folders.h"
#include "fixtures/tar_archive.h"
#include "main/tasks.h"
#include "setup/install_step.h"
#include "setup/staging.h"
#include "vshell/runtime.h"

namespace vorly_installer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorly_test::entry_at;
using vorly_test::EnvVar;
using vorly_test::executable_of;
using vorly_test::make_installed_copy;
using vorly_test::names_in;
using vorly_test::NEW_EXECUTABLE;
using vorly_test::NO_FOLDER;
using vorly_test::NOT_UNPACKED;
using vorly_test::OLD_EXECUTABLE;
using vorly_test::tree_of;

using InstallStep = vorly_test::StepFolders;

// install() gives the step's result as text: "success" or the user sentence. With no copy
// installed anywhere, the system folder is chosen and the home Applications folder is never
// created.
TEST_F(InstallStep, WithoutAnInstalledCopyTheBundleLandsInTheSystemFolder) {
  EXPECT_EQ(install(), "success");
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"install"})"));
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_of(system + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_EQ(vorly_test::read_file(system + "/Vorly.app/Contents/Info.plist"), "new");
  EXPECT_FALSE(vorly_test::exists(home_apps));
  EXPECT_TRUE(vorly_test::exists(archive)); // deleting it is the install task's job
}

// The desktop shortcut flag is passed both ways, each time into a fresh home and system folder
// under root, so that the two resulting trees can be compared.
TEST_F(InstallStep, TheDesktopShortcutChoiceChangesNothingOnDisk) {
  std::vector<std::string> trees;
  for (bool shortcut : {true, false}) {
    std::string place = root + (shortcut ? "/with" : "/without");
    EnvVar place_home("HOME", (place + "/home").c_str());
    config = with_system(place + "/Applications");
    ASSERT_EQ(install(shortcut), "success");
    trees.push_back(tree_of(place));
  }
  // The second check makes sure the trees are not equal merely because both installs left nothing
  // behind.
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_NE(trees[0].find("Applications/Vorly.app/Contents/MacOS/vorly-desktop"),
            std::string::npos);
}

// A copy in the home Applications folder wins over a system folder that exists and is writable.
// The whole bundle is replaced there, so old-only, a file only the old copy had, is gone, and the
// system folder stays empty.
TEST_F(InstallStep, AnInstalledCopyInTheHomeFolderIsUpdatedThere) {
  vorly_test::make_dirs(system);
  make_installed_copy(home_apps);
  EXPECT_EQ(install(), "success");
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_FALSE(vorly_test::exists(home_apps + "/Vorly.app/Contents/old-only"));
  EXPECT_THAT(names_in(system), IsEmpty());
}

// The leftover uses this process's own staging name, the name the step reaches for first.
TEST_F(InstallStep, ALeftoverStagingFolderIsRemovedWithoutFollowingItsLinks) {
  make_installed_copy(system);
  // Both links lead to a folder outside the staging folder. Its file must still read "keep"
  // afterwards, so removing the leftover must delete the links themselves and never what they
  // point at.
  std::string leftover = system + "/" + staging_name(::getpid());
  vorly_test::write_file(root + "/outside/keep", "keep");
  vorly_test::write_file(leftover + "/previous.app/Contents/file", "stale");
  fs::create_directory_symlink(root + "/outside", leftover + "/link");
  fs::create_directory_symlink(root + "/outside", leftover + "/previous.app/link");

  EXPECT_EQ(install(), "success");
  // Only Vorly.app is left in the system folder, so the leftover staging folder was removed as
  // well.
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_of(system + "/Vorly.app"), NEW_EXECUTABLE);
  EXPECT_EQ(vorly_test::read_file(root + "/outside/keep"), "keep");
}

// The tree at from serves several cases: a bundle with the wrong name, a Vorly.app with no
// executable, and one whose executable sits directly under Vorly.app.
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
         // The real release content, packed with the last argument false to match the "tar without
         // gzip" case; the source folder's name is derived from the archive's file name.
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
  // Each case writes its own numbered archive, bad-1.tar.gz through bad-5.tar.gz, so no case
  // unpacks a file left by another.
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bad = root + "/bad-" + std::to_string(++number) + ".tar.gz";
    c.make(bad);
    // Events are counted before each call so that only that call's events are compared. Every case
    // must report the install step exactly once and fail with NOT_UNPACKED, leaving the old
    // executable and old-only as they were.
    size_t before = seen_events().size();
    EXPECT_EQ(vorly_test::describe(install_app(bad, context())), NOT_UNPACKED);
    std::vector<std::string> events = seen_events();
    EXPECT_THAT(std::vector<std::string>(events.begin() + before, events.end()),
                ElementsAre(R"({"step":"install"})"));
    EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
    EXPECT_EQ(executable_of(system + "/Vorly.app"), OLD_EXECUTABLE);
    EXPECT_TRUE(vorly_test::exists(system + "/Vorly.app/Contents/old-only"));
  }
}

// Starting a tar path that does not exist fails with ENOENT. That comes back as a stopped error
// carrying the system's description, not as NOT_UNPACKED, and the old copy stays.
TEST_F(InstallStep, ATarThatCannotStartStopsWithTheSystemError) {
  make_installed_copy(system);
  config.tools.tar = root + "/no-such-tar";
  EXPECT_EQ(install(), "Setup stopped before it finished: " + io_error_description(ENOENT));
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_of(system + "/Vorly.app"), OLD_EXECUTABLE);
}

// A broken link where the bundle goes: nothing is installed there, so nothing is parked, and
// a folder cannot take the link's place.
TEST_F(InstallStep, ANewBundleThatCannotBeMovedInWithoutAnOldCopyIsASaveError) {
  // The link at Vorly.app points at a folder that does not exist. The expected ENOTDIR description
  // comes from moving the new bundle folder onto that path.
  vorly_test::make_dirs(system);
  fs::create_directory_symlink(root + "/nowhere", system + "/Vorly.app");
  EXPECT_EQ(install(),
            "Vorly could not be saved to this computer: " + io_error_description(ENOTDIR));
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_TRUE(fs::is_symlink(system + "/Vorly.app"));
}

// The running copy restarts after it is stopped, so it is still open when the step gives up. Only
// the closing event is sent, install is never reached, and the folder tree is byte for byte the
// one taken before.
TEST_F(InstallStep, ACopyThatStaysOpenStopsTheInstallBeforeAnythingChanges) {
  std::string executable = vorly_test::make_running_bundle(system);
  // The options are log, survive_term and restart, in that order: no log, quits on TERM, comes
  // back.
  vorly_test::RunningCopy restarting(executable, {"", false, true});
  std::string before = tree_of(system);
  EXPECT_EQ(install(), user_message(InstallError::still_open()));
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})"));
  EXPECT_EQ(tree_of(system), before);
}

// Two copies run: mine in the system folder, and theirs in a bundle elsewhere that would survive
// TERM anyway.
TEST_F(InstallStep, TheRunningCopyIsStoppedFirstAndOtherBundlesAreLeftAlone) {
  std::string executable = vorly_test::make_running_bundle(system);
  std::string other = vorly_test::make_running_bundle(root + "/Elsewhere");
  std::string log = root + "/mine.log";
  std::string their_log = root + "/theirs.log";
  // mine writes each signal it gets to its log. "TERM\n" afterwards means it got exactly one TERM
  // before the install event.
  vorly_test::RunningCopy mine(executable, {log, false, false});
  vorly_test::RunningCopy theirs(other, {their_log, true, false});

  EXPECT_EQ(install(), "success");
  EXPECT_THAT(seen_events(), ElementsAre(R"({"step":"closing"})", R"({"step":"install"})"));
  EXPECT_EQ(vorly_test::read_file(log), "TERM\n");
  EXPECT_EQ(executable_of(system + "/Vorly.app"), NEW_EXECUTABLE);
  // theirs is still running and has written no log, so the step sent it nothing it records.
  EXPECT_TRUE(theirs.running());
  EXPECT_FALSE(vorly_test::exists(their_log));
}

// HOME names a link to the real home, while the running copy's path goes through the real home.
// The test expects it to be matched all the same: it gets TERM, has stopped, and the new bundle
// lands in the real home's Applications.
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
  EXPECT_EQ(executable_of(real_home + "/Applications/Vorly.app"), NEW_EXECUTABLE);
}

// spawn_install_step returns a job on the blocking pool whose result is the step's status. The
// folder is checked only after wait_blocking_idle returns.
TEST_F(InstallStep, SpawnedOnTheBlockingPoolItGivesTheStepsResult) {
  vshell::Job<Status> step = spawn_install_step(archive, context());
  EXPECT_EQ(vorly_test::describe(step.get()), "success");
  vshell::wait_blocking_idle();
  EXPECT_EQ(executable_of(system + "/Vorly.app"), NEW_EXECUTABLE);
}

// The cases below need a user without root's rights.

TEST_F(InstallStep, ASystemFolderTheUserCannotWriteToFallsBackToTheHomeFolder) {
  // install_as_nobody gives the result and, after a newline, the events the step sent. Only the
  // home folder belongs to nobody, so the bundle goes into a home Applications folder that the
  // step creates.
  vorly_test::make_dirs(system);
  vorly_test::make_dirs(home);
  vorly_test::give_to_nobody(home);
  EXPECT_EQ(install_as_nobody(), "success\n{\"step\":\"install\"}");
  EXPECT_THAT(names_in(system), IsEmpty());
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
}

// An installed copy decides the folder. When the user cannot write there, the step fails with
// NO_FOLDER rather than putting a second copy into the writable home.
TEST_F(InstallStep, AnInstalledCopyInAFolderTheUserCannotWriteToIsNotMovedElsewhere) {
  make_installed_copy(system);
  vorly_test::make_dirs(home);
  vorly_test::give_to_nobody(home);
  EXPECT_EQ(install_as_nobody(), std::string(NO_FOLDER) + "\n{\"step\":\"install\"}");
  EXPECT_FALSE(vorly_test::exists(home_apps));
  EXPECT_THAT(names_in(system), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_of(system + "/Vorly.app"), OLD_EXECUTABLE);
}

// With no writable system folder and a HOME that is only a relative path, there is no folder to
// install into.
TEST_F(InstallStep, NoWritableFolderAndNoUsableHomeNeverStartsTar) {
  vorly_test::make_dirs(system);
  EnvVar relative("HOME", "home");
  std::string marker = root + "/markers/tar-ran";
  vorly_test::make_dirs(root + "/markers");
  // The markers folder is open to all so that a tar started as nobody could create the marker. Its
  // absence therefore shows that tar was never started, not that touch failed.
  fs::permissions(root + "/markers", fs::perms(0777));
  config.tools.tar = root + "/recording-tar";
  vorly_test::write_file(config.tools.tar,
                         "#!/bin/sh\ntouch '" + marker + "'\nexec /usr/bin/tar \"$@\"\n", 0755);
  EXPECT_EQ(install_as_nobody(), std::string(NO_FOLDER) + "\n{\"step\":\"install\"}");
  EXPECT_FALSE(vorly_test::exists(marker));
  EXPECT_THAT(names_in(system), IsEmpty());
}

// Home and its Applications belong to nobody, but the bundle inside is root's, so parking the old
// copy fails with EACCES and nothing changes: the old executable and old-only stay.
TEST_F(InstallStep, AnInstalledCopyThatCannotBeMovedAsideIsASaveError) {
  make_installed_copy(home_apps); // owned by root: moving it to another folder needs write on it
  vorly_test::give_to_nobody(home);
  vorly_test::give_to_nobody(home_apps);
  EXPECT_EQ(install_as_nobody(), "Vorly could not be saved to this computer: " +
                                     io_error_description(EACCES) + "\n{\"step\":\"install\"}");
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
  EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), OLD_EXECUTABLE);
  EXPECT_TRUE(vorly_test::exists(home_apps + "/Vorly.app/Contents/old-only"));
}

// Every entry under home, the installed copy included, is handed to nobody, so the only thing that
// can stop the move is the new bundle's own read-only folder.
TEST_F(InstallStep, ANewBundleThatCannotBeMovedLeavesTheOldCopyInPlace) {
  std::string bundle = make_installed_copy(home_apps);
  for (const auto& entry : fs::recursive_directory_iterator(home))
    vorly_test::give_to_nobody(entry.path());
  vorly_test::give_to_nobody(home);
  // A read-only bundle folder cannot be moved to another folder by its owner: not out of the
  // folder tar unpacked it into, so the old copy is never moved.
  make_release(archive = root + "/read-only.tar.gz", 0555);

  EXPECT_EQ(install_as_nobody(), "Vorly could not be saved to this computer: " +
                                     io_error_description(EACCES) + "\n{\"step\":\"install\"}");
  EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), OLD_EXECUTABLE);
  EXPECT_TRUE(vorly_test::exists(home_apps + "/Vorly.app/Contents/old-only"));
  // The read-only folders of the unpacked archive are removed with the staging folder too.
  EXPECT_THAT(names_in(home_apps), ElementsAre("Vorly.app"));
}

// Whoever may write to a folder the step works in could swap what it works on.
TEST_F(InstallStep, FoldersItMakesAreWritableByTheirOwnerAloneWhateverTheMask) {
  // The shared folder does not exist before the install, so the step creates both it and its
  // Applications folder.
  std::string shared = root + "/shared";
  config = with_system(shared + "/Applications");
  // With a umask of 0, the expected 0755 modes show that the step sets the mode of the folders it
  // makes itself rather than relying on the mask.
  vorly_test::Umask open_to_all(0);
  EXPECT_EQ(install(), "success");
  EXPECT_EQ(entry_at(shared).mode, 0755U);
  EXPECT_EQ(entry_at(shared + "/Applications").mode, 0755U);
  EXPECT_THAT(names_in(shared + "/Applications"), ElementsAre("Vorly.app"));
}

// The name ".vorly-setup-<pid>" is already taken when the step comes to it: by the folder of an
// earlier install under the same process id whose tar still unpacks, or by another user, who may
// have filled it with links to the user's own files. The step leaves it as it is and works under
// another name of its own.
TEST_F(InstallStep, AStagingNameThatIsTakenIsLeftAloneAndAnotherIsUsed) {
  // Each pass removes home_apps and rebuilds the secret folder (0700) and file (0600). Their modes
  // and content are checked after the install to show none of the links was followed.
  std::string secret_folder = root + "/secret";
  std::string secret_file = root + "/secret.txt";
  std::unique_ptr<vorly_test::LockHolder> holder;
  struct Case {
    const char* name;
    std::function<void(const std::string& taken)> take;
  } cases[] = {
      {"a leftover whose tar still runs",
       [&holder](const std::string& taken) {
         // leave_staging makes a leftover at the taken name, and holder keeps it held for the
         // whole pass. holder is reset at the end of each pass so the next case starts without it.
         vorly_test::leave_staging(taken, true, false, false);
         holder = std::make_unique<vorly_test::LockHolder>(taken);
       }},
      {"another user's folder holding links to the user's files",
       [&](const std::string& taken) {
         // Runs as nobody with umask 0, so the folders are open to everyone and the links point at
         // root's secret folder and file, both directly and one level down.
         vorly_test::run_as_nobody([&] {
           ::umask(0);
           fs::create_directories(taken + "/folder/inner");
           fs::create_directory_symlink(secret_folder, taken + "/to-folder");
           fs::create_symlink(secret_file, taken + "/to-file");
           fs::create_directory_symlink(secret_folder, taken + "/folder/to-folder");
           return std::string();
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_apps);
    fs::remove_all(secret_folder);
    vorly_test::write_file(secret_folder + "/keep", "keep", 0600);
    ::chmod(secret_folder.c_str(), 0700);
    vorly_test::write_file(secret_file, "secret", 0600);
    // The installed copy's folder is the only one the step may use.
    make_installed_copy(home_apps);
    // The installed copy's folder is made sticky and writable by all (01777), so that nobody is
    // able to create the taken folder inside it.
    fs::permissions(home_apps, fs::perms(01777));
    // taken is exactly the staging name the step would choose for this process id.
    std::string taken = home_apps + "/" + staging_name(::getpid());
    c.take(taken);
    std::string before = tree_of(taken);

    EXPECT_EQ(install(), "success");
    EXPECT_EQ(executable_of(home_apps + "/Vorly.app"), NEW_EXECUTABLE);
    // The taken folder is still next to the new bundle, its tree is unchanged, and the secret
    // entries keep their modes and content.
    EXPECT_THAT(names_in(home_apps), ElementsAre(fs::path(taken).filename().string(), "Vorly.app"));
    EXPECT_EQ(tree_of(taken), before);
    EXPECT_EQ(entry_at(secret_folder).mode, 0700U);
    EXPECT_EQ(entry_at(secret_file).mode, 0600U);
    EXPECT_EQ(vorly_test::read_file(secret_folder + "/keep"), "keep");
    holder.reset();
  }
}

// tar keeps the owners an archive records when root runs it: a release built by another account
// would be that account's to change after the install.
TEST_F(InstallStep, TheInstalledBundleBelongsToTheUserWhateverTheArchiveRecords) {
  // The release records owner 1001 on its entries. Every entry of the installed bundle, from the
  // bundle folder down to Info.plist, must still belong to 0, the root user running the test.
  ASSERT_EQ(::geteuid(), 0U) << "needs root, for whom tar keeps recorded owners";
  make_release(archive, 0755, 1001);
  EXPECT_EQ(install(), "success");
  for (const char* entry : {"", "/Contents", "/Contents/MacOS", "/Contents/MacOS/vorly-desktop",
                            "/Contents/Info.plist"})
    EXPECT_EQ(entry_at(system + "/Vorly.app" + entry).owner, 0U) << entry;
}

} // namespace
} // namespace vorly_installer
