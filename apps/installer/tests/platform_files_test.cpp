// The file operations that differ between systems: the user's private temporary folder and the
// exchange of two paths in one step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "fixtures/as_user.h"
#include "fixtures/scratch.h"
#include "platform/platform.h"

namespace vorly_installer {
namespace {

using vorly_test::read_file;
using vorly_test::ScratchDir;
using vorly_test::write_file;

struct Entry {
  bool exists = false;
  bool folder = false;
  bool link = false;
  uid_t owner = 0;
  mode_t mode = 0;
};

Entry entry_at(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return {};
  return {true, S_ISDIR(info.st_mode), S_ISLNK(info.st_mode), info.st_uid, info.st_mode & 07777};
}

class PrivateFolder : public ::testing::Test {
protected:
  // A shared sticky folder such as /tmp.
  ScratchDir shared;
  std::string folder = shared / "vorly-setup-0";

  PrivateFolder() { ::chmod(shared.path().c_str(), 01777); }
};

TEST_F(PrivateFolder, AMissingFolderIsMadeForTheUserAlone) {
  mode_t old = ::umask(0);
  EXPECT_EQ(platform::private_folder(folder), folder);
  ::umask(old);
  Entry made = entry_at(folder);
  EXPECT_TRUE(made.folder);
  EXPECT_EQ(made.owner, ::geteuid());
  EXPECT_EQ(made.mode, 0700u);
  // The second time it is found and taken as it is.
  EXPECT_EQ(platform::private_folder(folder), folder);
}

TEST_F(PrivateFolder, WhatAnotherUserPutAtTheNameIsRefused) {
  std::string own = shared / "own";
  vorly_test::make_dirs(own);
  ::chmod(own.c_str(), 0700);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  } cases[] = {
      {"a folder open to its owner alone", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }},
      {"a folder anyone may write to",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0777);
         ::chmod(p.c_str(), 0777);
       }},
      {"a link to the user's own folder",
       [own](const std::string& p) { (void)::symlink(own.c_str(), p.c_str()); }},
      {"a file", [](const std::string& p) { ::close(::creat(p.c_str(), 0600)); }},
  };
  for (const auto& c : cases) {
    std::string name = shared / ("planted-" + std::to_string(&c - cases));
    vorly_test::run_as_nobody([&] {
      c.plant(name);
      return std::string();
    });
    ASSERT_EQ(entry_at(name).owner, vorly_test::NOBODY_UID) << c.name;
    EXPECT_EQ(platform::private_folder(name), std::nullopt) << c.name;
    EXPECT_EQ(entry_at(name).owner, vorly_test::NOBODY_UID) << c.name;
  }
}

TEST_F(PrivateFolder, TheUsersOwnEntryIsTakenOnlyWhenItIsAClosedFolder) {
  std::string own = shared / "own";
  vorly_test::make_dirs(own);
  ::chmod(own.c_str(), 0700);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    bool taken;
  } cases[] = {
      {"a folder open to its owner alone", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
       true},
      {"a folder others may read",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0755);
       },
       false},
      {"a link to a closed folder",
       [own](const std::string& p) { (void)::symlink(own.c_str(), p.c_str()); }, false},
      {"a file", [](const std::string& p) { ::close(::creat(p.c_str(), 0600)); }, false},
  };
  for (const auto& c : cases) {
    std::string name = shared / ("made-" + std::to_string(&c - cases));
    c.make(name);
    EXPECT_EQ(platform::private_folder(name), c.taken ? std::optional(name) : std::nullopt)
        << c.name;
  }
}

TEST_F(PrivateFolder, AFolderThatCannotBeMadeIsNone) {
  EXPECT_EQ(platform::private_folder(shared / "missing/below"), std::nullopt);
  EXPECT_FALSE(entry_at(shared / "missing").exists);
}

#if defined(__linux__)
TEST(UserTempDir, IsAPrivateFolderOfTheUserInTmp) {
  std::string expected = "/tmp/vorly-setup-" + std::to_string(::geteuid());
  ASSERT_EQ(platform::user_temp_dir(), expected);
  Entry folder = entry_at(expected);
  EXPECT_TRUE(folder.folder);
  EXPECT_FALSE(folder.link);
  EXPECT_EQ(folder.owner, ::geteuid());
  EXPECT_EQ(folder.mode & 077, 0u);
}
#endif

class ExchangePaths : public ::testing::Test {
protected:
  ScratchDir scratch;
};

TEST_F(ExchangePaths, SwapsTwoFoldersInOneStep) {
  write_file(scratch / "a/Contents/which", "a");
  write_file(scratch / "b/Contents/which", "b");
  ASSERT_EQ(platform::exchange_paths((scratch / "a").c_str(), (scratch / "b").c_str()), 0)
      << std::strerror(errno);
  EXPECT_EQ(read_file(scratch / "a/Contents/which"), "b");
  EXPECT_EQ(read_file(scratch / "b/Contents/which"), "a");
}

TEST_F(ExchangePaths, SwapsALinkItselfAndAFolder) {
  write_file(scratch / "elsewhere/which", "elsewhere");
  write_file(scratch / "b/which", "b");
  ASSERT_EQ(::symlink((scratch / "elsewhere").c_str(), (scratch / "a").c_str()), 0);
  ASSERT_EQ(platform::exchange_paths((scratch / "a").c_str(), (scratch / "b").c_str()), 0);
  EXPECT_TRUE(entry_at(scratch / "b").link);
  EXPECT_TRUE(entry_at(scratch / "a").folder);
  EXPECT_EQ(read_file(scratch / "a/which"), "b");
  EXPECT_EQ(read_file(scratch / "elsewhere/which"), "elsewhere");
}

TEST_F(ExchangePaths, AMissingPathFailsAndChangesNothing) {
  write_file(scratch / "a/which", "a");
  EXPECT_EQ(platform::exchange_paths((scratch / "a").c_str(), (scratch / "b").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_file(scratch / "a/which"), "a");
  EXPECT_FALSE(entry_at(scratch / "b").exists);
}

} // namespace
} // namespace vorly_installer
