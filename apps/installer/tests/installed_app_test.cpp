/*
 * Checks how the installer finds an installed Vorly.app. join_path joins two parts with exactly
 * one slash. application_dirs lists the configured system folder, then adds HOME/Applications only
 * when HOME is an absolute path. find_installed_app searches those folders in that order and
 * returns the first bundle whose Contents/MacOS/vorly-desktop entry resolves. The fixture builds
 * every tree under a scratch folder and points HOME into it with EnvVar, so no test reads the
 * machine's own folders.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/installed_app.h"
#include "common/paths.h"
#include "fixtures/scratch.h"

namespace vorly_installer {
namespace {

using vorly_test::EnvVar;
using vorly_test::ScratchDir;

// Starts from the default settings and replaces only the system folder, so each test controls
// where the system copy would be.
Settings with_system_dir(const std::string& dir) {
  Settings config = build_settings();
  config.system_applications_dir = dir;
  return config;
}

TEST(JoinPath, PutsOneSlashBetweenParts) {
  EXPECT_EQ(join_path("/home/u", "Applications"), "/home/u/Applications");
  EXPECT_EQ(join_path("/home/u/", "Applications"), "/home/u/Applications");
  // A root base gives one slash, not two, and an empty base gives the bare name with no leading
  // slash.
  EXPECT_EQ(join_path("/", "Applications"), "/Applications");
  EXPECT_EQ(join_path("", "name"), "name");
}

TEST(ApplicationDirs, HomeFolderOnlyWhenUsable) {
  Settings config = with_system_dir("/Applications");
  struct Case {
    const char* home;
    std::vector<std::string> dirs;
  } cases[] = {
      {nullptr, {"/Applications"}},
      {"", {"/Applications"}},
      {"relative/home", {"/Applications"}},
      {"/home/u", {"/Applications", "/home/u/Applications"}},
      {"/home/u/", {"/Applications", "/home/u/Applications"}},
      {"/", {"/Applications", "/Applications"}},
  };
  // A null home stands for an unset HOME, as the failure message shows. A home of "/" lists
  // /Applications twice, so the list is not deduplicated.
  for (const auto& c : cases) {
    EnvVar home("HOME", c.home);
    EXPECT_EQ(application_dirs(config), c.dirs) << (c.home ? c.home : "(unset)");
  }
}

// Members initialise in declaration order, so scratch must come first because system and home are
// built from it. home_var must come after home because it takes home's c_str().
class FindInstalledApp : public ::testing::Test {
protected:
  ScratchDir scratch;
  std::string system = scratch / "Applications";
  std::string home = scratch / "home";
  Settings config = with_system_dir(system);
  EnvVar home_var{"HOME", home.c_str()};
};

TEST_F(FindInstalledApp, PrefersTheSystemFolder) {
  vorly_test::make_bundle(system);
  vorly_test::make_bundle(home + "/Applications");
  EXPECT_EQ(find_installed_app(config), system + "/Vorly.app");
}

// The second EnvVar sets HOME to a relative path for the rest of the test, and after that the home
// copy is no longer searched.
TEST_F(FindInstalledApp, FindsTheHomeCopyOnlyWithAUsableHome) {
  vorly_test::make_bundle(home + "/Applications");
  EXPECT_EQ(find_installed_app(config), home + "/Applications/Vorly.app");
  EnvVar relative("HOME", "home");
  EXPECT_EQ(find_installed_app(config), std::nullopt);
}

TEST_F(FindInstalledApp, ABundleWithoutItsExecutableIsNotACopy) {
  vorly_test::make_dirs(system + "/Vorly.app/Contents/MacOS");
  EXPECT_EQ(find_installed_app(config), std::nullopt);
  vorly_test::make_bundle(home + "/Applications");
  EXPECT_EQ(find_installed_app(config), home + "/Applications/Vorly.app");
}

// The result is the link's own path inside the system folder, not its target under elsewhere.
TEST_F(FindInstalledApp, FollowsSymbolicLinksAndReturnsTheLinkPath) {
  std::string elsewhere = scratch / "elsewhere";
  vorly_test::make_bundle(elsewhere);
  vorly_test::make_dirs(system);
  ASSERT_EQ(::symlink((elsewhere + "/Vorly.app").c_str(), (system + "/Vorly.app").c_str()), 0);
  EXPECT_EQ(find_installed_app(config), system + "/Vorly.app");
}

// A folder with the executable's name still counts as a copy, but a dangling link does not. With
// the system folder pointed at a missing path, only that home copy is left, so nothing is found.
TEST_F(FindInstalledApp, AnExecutableThatIsAFolderOrABrokenLink) {
  vorly_test::make_dirs(system + "/Vorly.app/Contents/MacOS/vorly-desktop");
  EXPECT_EQ(find_installed_app(config), system + "/Vorly.app");
  std::string home_macos = home + "/Applications/Vorly.app/Contents/MacOS";
  vorly_test::make_dirs(home_macos);
  ASSERT_EQ(::symlink("/nonexistent", (home_macos + "/vorly-desktop").c_str()), 0);
  Settings no_system = with_system_dir(scratch / "missing");
  EXPECT_EQ(find_installed_app(no_system), std::nullopt);
}

} // namespace
} // namespace vorly_installer
