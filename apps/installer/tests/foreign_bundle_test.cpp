// Another user on the machine tries to get their own bundle installed in place of the checked
// one, by reaching into the staging folder between the unpack and the swap, or by swapping the
// whole staging folder; or tries to get the user's own files opened to them through links in a
// folder at the staging folder's name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/as_user.h"
#include "fixtures/release_server.h"
#include "fixtures/tar_archive.h"
#include "setup/staging.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::IsEmpty;
using vorly_installer::staging_name;
using vorly_test::NobodyProcess;
using vorly_test::ReleaseServer;

constexpr const char* NEW_SCRIPT = "#!/bin/sh\necho signed\n";
constexpr const char* FOREIGN_SCRIPT = "#!/bin/sh\necho someone else's\n";

TEST(ForeignBundle, AnotherUserCannotSwapTheirBundleInBeforeTheMove) {
  struct Case {
    const char* name;
    bool open_root_entry; // the archive holds "./" with mode 0777, which tar gives the folder
  } cases[] = {{"an archive of the bundle alone", false},
               {"an archive whose \"./\" entry is open to everyone", true}};
  for (const auto& c : cases) {
    ReleaseServer release{"1.2.3", NEW_SCRIPT};
    // A system Applications folder that every user may add to, as a shared one is.
    fs::permissions(release.scratch.path(), fs::perms(0755));
    fs::permissions(release.system, fs::perms(01777));
    if (c.open_root_entry) {
      vorly_test::ScratchDir source, out;
      vorly_test::make_bundle(source.path(), NEW_SCRIPT);
      fs::permissions(source.path(), fs::perms(0777));
      // Written outside the folder it holds: gzip makes the file while tar reads that folder.
      std::string file = out / "release.tar.gz";
      vorly_test::make_archive(file, source.path(), {"./Vorly.app", "."});
      release.publish_archive(vorly_test::read_file(file));
    }
    std::string foreign = release.scratch / "theirs";
    vorly_test::make_bundle(foreign, FOREIGN_SCRIPT);
    for (const auto& entry : fs::recursive_directory_iterator(foreign))
      vorly_test::give_to_nobody(entry.path());
    vorly_test::give_to_nobody(foreign);

    // A mask that leaves everything open to everyone, as some set-ups have.
    auto harness = release.start_harness({}, {"--hold-after-moves", "0"}, std::nullopt,
                                         vorly_test::RunAs{std::nullopt, 0});
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    ASSERT_EQ(harness->wait_held(), 0) << c.name;

    std::string staging = vorly_test::staging_folder_in(release.system);
    struct stat info;
    ASSERT_EQ(::stat(staging.c_str(), &info), 0) << c.name;
    EXPECT_EQ(info.st_mode & 07777, 0700U) << c.name;
    std::string attempt = vorly_test::run_as_nobody([&] {
      std::string checked = staging + "/Vorly.app";
      if (::rename(checked.c_str(), (staging + "/moved-away").c_str()) != 0 ||
          ::rename((foreign + "/Vorly.app").c_str(), checked.c_str()) != 0)
        return std::string(std::strerror(errno));
      return std::string("swapped");
    });
    EXPECT_EQ(attempt, std::strerror(EACCES)) << c.name;

    harness->signal(SIGCONT);
    std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(60));
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(json::parse(events.back()), (json{{"step", "done"}})) << c.name;
    EXPECT_EQ(vorly_test::read_file(release.system + "/Vorly.app/Contents/MacOS/vorly-desktop"),
              NEW_SCRIPT)
        << c.name;
  }
}

// A shared Applications folder that its users may all write to, without the sticky bit: another
// user renames the user's locked staging folder away at the moment the swap is about to move a
// bundle, and puts a folder of their own, holding their bundle, at its name. The swap works
// through the folder it made, so only the checked bundle goes in, and the other user's folder is
// left alone.
TEST(ForeignBundle, AnotherUserWhoSwapsTheWholeStagingFolderGetsNothingInstalled) {
  struct Case {
    const char* name;
    bool installed;
    std::vector<std::string> seams;
  } cases[] = {
      {"first install, before the move", false, {"--hold-after-moves", "0"}},
      {"over a copy, before the exchange", true, {"--hold-after-moves", "0"}},
      {"over a copy, before parking it", true, {"--hold-after-moves", "0", "--refuse-exchange"}},
      {"over a copy, between the two renames",
       true,
       {"--hold-after-moves", "1", "--refuse-exchange"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseServer release{"1.2.3", NEW_SCRIPT};
    fs::permissions(release.scratch.path(), fs::perms(0755));
    fs::permissions(release.system, fs::perms(0777));
    if (c.installed) vorly_test::make_bundle(release.system, "#!/bin/sh\necho old\n");
    std::string theirs = release.scratch / "theirs";
    vorly_test::make_dirs(theirs);
    vorly_test::give_to_nobody(theirs);

    auto harness = release.start_harness({}, c.seams);
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    ASSERT_TRUE(harness->wait_held()) << "the install never reached the swap";

    std::string staging = vorly_test::staging_folder_in(release.system);
    ASSERT_FALSE(staging.empty());
    std::string attempt = vorly_test::run_as_nobody([&] {
      ::umask(0);
      std::string own = theirs + "/staging";
      vorly_test::make_bundle(own, FOREIGN_SCRIPT);
      vorly_test::make_bundle(own + "/unpack", FOREIGN_SCRIPT);
      if (::rename(staging.c_str(), (release.system + "/moved-away").c_str()) != 0 ||
          ::rename(own.c_str(), staging.c_str()) != 0)
        return std::string(std::strerror(errno));
      return std::string("swapped");
    });
    ASSERT_EQ(attempt, "swapped");

    harness->signal(SIGCONT);
    std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(60));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(json::parse(events.back()), (json{{"step", "done"}}));
    EXPECT_EQ(vorly_test::executable_of(release.system + "/Vorly.app"), NEW_SCRIPT);
    vorly_test::Entry installed = vorly_test::entry_at(release.system + "/Vorly.app");
    ASSERT_TRUE(installed.exists);
    EXPECT_EQ(installed.owner, ::geteuid());
    // Theirs, untouched.
    EXPECT_EQ(vorly_test::executable_of(staging + "/Vorly.app"), FOREIGN_SCRIPT);
    EXPECT_EQ(vorly_test::executable_of(staging + "/unpack/Vorly.app"), FOREIGN_SCRIPT);
    // The user's own staging folder, wherever it went, holds nothing any more.
    EXPECT_THAT(vorly_test::names_in(release.system + "/moved-away"), IsEmpty());
  }
}

// In a system Applications folder every user may add to (sticky), another user who saw the
// installer's process id puts a folder at its staging folder's name, holding thousands of folders
// each beside a link to one of the user's private entries, and keeps exchanging each pair. The
// user's entries never change, the folder is left as it is, and the install goes on under another
// name.
TEST(ForeignBundle, AFolderOfLinksAtTheStagingNameOpensNothingOfTheUsers) {
  constexpr int PAIRS = 2000;
  ReleaseServer release{"1.2.3", NEW_SCRIPT};
  fs::permissions(release.scratch.path(), fs::perms(0755));
  fs::permissions(release.system, fs::perms(01777));
  std::string secret_folder = release.scratch / "private";
  std::string secret_file = release.scratch / ".profile";
  vorly_test::write_file(secret_folder + "/keep", "keep", 0600);
  fs::permissions(secret_folder, fs::perms(0700));
  vorly_test::write_file(secret_file, "# mine\n", 0600);
  const std::string victims[] = {secret_folder, secret_file, release.home};
  fs::permissions(release.home, fs::perms(0700));

  std::vector<std::string> names{"Vorly.app"}; // what the folder is to hold after each install
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto harness = release.start_harness();
    std::string taken = release.system + "/" + staging_name(harness->group());
    names.push_back(fs::path(taken).filename().string());
    std::sort(names.begin(), names.end());
    // Forked after the harness, it holds the harness's input open too: ended before the harness
    // is waited for.
    auto attacker = std::make_unique<NobodyProcess>([&](const std::function<void()>& ready) {
      ::umask(0);
      if (::mkdir(taken.c_str(), 0777) != 0) ::_exit(5);
      for (int i = 0; i < PAIRS; ++i) {
        std::string pair = taken + "/" + std::to_string(i);
        if (::mkdir((pair + "d").c_str(), 0777) != 0 ||
            ::symlink(victims[i % 3].c_str(), (pair + "l").c_str()) != 0)
          ::_exit(5);
      }
      ready();
      for (;;) {
        for (int i = 0; i < PAIRS; ++i) {
          std::string pair = taken + "/" + std::to_string(i);
          (void)::renameat2(AT_FDCWD, (pair + "d").c_str(), AT_FDCWD, (pair + "l").c_str(),
                            RENAME_EXCHANGE);
        }
      }
    });

    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(60));
    attacker.reset();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(json::parse(events.back()), (json{{"step", "done"}}));
    EXPECT_EQ(harness->wait_exit(), 0);
    EXPECT_EQ(vorly_test::executable_of(release.system + "/Vorly.app"), NEW_SCRIPT);
    EXPECT_EQ(vorly_test::names_in(taken).size(), 2U * PAIRS);
    EXPECT_EQ(vorly_test::names_in(release.system), names);
    for (const std::string& victim : victims) {
      vorly_test::Entry entry = vorly_test::entry_at(victim);
      ASSERT_TRUE(entry.exists) << victim;
      EXPECT_EQ(entry.mode, victim == secret_file ? 0600U : 0700U) << victim;
      EXPECT_EQ(entry.owner, ::geteuid()) << victim;
    }
    EXPECT_EQ(vorly_test::read_file(secret_file), "# mine\n");
    EXPECT_EQ(vorly_test::read_file(secret_folder + "/keep"), "keep");
    fs::remove_all(release.system + "/Vorly.app");
  }
}

} // namespace
