// The user's private temporary folder: one no other user can enter or change, a fresh one when
// someone else holds its name, and the clearing of fresh ones that ended runs left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/as_user.h"
#include "fixtures/scratch.h"
#include "fixtures/step_folders.h"
#include "platform/platform.h"
#include "release/private_temp_folder.h"

namespace vorly_installer {
namespace {

using vorly_test::Entry;
using vorly_test::entry_at;
using vorly_test::read_file;
using vorly_test::ScratchDir;
using vorly_test::write_file;

// The fixture imitates /tmp with a scratch folder set to 01777 (sticky, anyone may add). The fixed
// name vorly-setup-0 does not depend on the real user id.
class PrivateFolder : public ::testing::Test {
protected:
  // A shared sticky folder such as /tmp.
  ScratchDir shared;
  std::string folder = shared / "vorly-setup-0";

  PrivateFolder() { ::chmod(shared.path().c_str(), 01777); }
};

TEST_F(PrivateFolder, AMissingFolderIsMadeForTheUserAloneWhateverTheMask) {
  // Under mask 0277, a mkdir asking for 0700 yields 0700 & ~0277 = 0500. The check for 0700 below
  // therefore requires private_folder to leave the owner full rights whatever the mask.
  for (mode_t mask : {0000, 0277}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(folder);
    {
      // The mask holds only inside this block and is restored when masked goes out of scope.
      vorly_test::Umask masked(mask);
      EXPECT_EQ(private_folder(folder), folder);
    }
    Entry made = entry_at(folder);
    EXPECT_TRUE(made.folder);
    EXPECT_EQ(made.owner, ::geteuid());
    EXPECT_EQ(made.mode, 0700u);
    // The second time it is found and taken as it is.
    EXPECT_EQ(private_folder(folder), folder);
  }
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
    // &c - cases is the case's index, 0 to 3, so each case plants at its own name, planted-0 to
    // planted-3.
    std::string name = shared / ("planted-" + std::to_string(&c - cases));
    vorly_test::run_as_nobody([&] {
      c.plant(name);
      return std::string();
    });
    ASSERT_EQ(entry_at(name).owner, vorly_test::NOBODY_UID) << c.name;
    // Each planted entry is refused with nullopt and is still nobody's afterwards, so nothing
    // another user made is removed or taken over.
    EXPECT_EQ(private_folder(name), std::nullopt) << c.name;
    EXPECT_EQ(entry_at(name).owner, vorly_test::NOBODY_UID) << c.name;
  }
}

// Only a real folder of the user's that others cannot enter is accepted. A folder mode 0755, a
// link (even to the user's own closed folder) and a file are refused. A folder left at 0500 is
// accepted and set back to 0700.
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
      // As a run under the mask 0277 would have left it: set right, or no later run could write.
      {"a folder without its owner's rights",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0500);
       },
       true},
  };
  for (const auto& c : cases) {
    std::string name = shared / ("made-" + std::to_string(&c - cases));
    c.make(name);
    EXPECT_EQ(private_folder(name), c.taken ? std::optional(name) : std::nullopt) << c.name;
    if (c.taken) {
      EXPECT_EQ(entry_at(name).mode, 0700u) << c.name;
    }
  }
}

TEST_F(PrivateFolder, AFolderThatCannotBeMadeIsNone) {
  // A missing parent gives nullopt, and the parent is not created either.
  EXPECT_EQ(private_folder(shared / "missing/below"), std::nullopt);
  EXPECT_FALSE(entry_at(shared / "missing").exists);
}

class PrivateTempFolderNamed : public PrivateFolder {
protected:
  std::string name = shared / "vorly-setup-0";

  // The folders this user made for a run in place of `name`.
  std::vector<std::string> fresh_folders() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(shared.path())) {
      std::string path = entry.path().string();
      if (path.rfind(name + "-", 0) == 0) found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
  }
};

// When the name is free, the folder outlives the PrivateTempFolder and no fresh siblings appear.
TEST_F(PrivateTempFolderNamed, AFreeNameIsTheUsersFolderForGood) {
  {
    PrivateTempFolder own(name);
    EXPECT_EQ(own.path(), name);
  }
  Entry kept = entry_at(name);
  EXPECT_TRUE(kept.folder);
  EXPECT_EQ(kept.mode, 0700u);
  EXPECT_EQ(fresh_folders(), std::vector<std::string>{});
}

// In each case path() must be a fresh name-prefixed folder of the user's, mode 0700 despite mask
// 0277. It must be gone once the object is destroyed, while the entry at the name keeps its owner
// and its link-ness.
TEST_F(PrivateTempFolderNamed, ATakenNameGivesAFreshFolderForTheValueAlone) {
  std::string theirs = shared / "theirs";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> take;
  } cases[] = {
      {"another user's folder",
       [](const std::string& p) {
         vorly_test::run_as_nobody([&] {
           ::mkdir(p.c_str(), 0777);
           return std::string();
         });
       }},
      {"another user's link to a folder of theirs",
       [theirs](const std::string& p) {
         vorly_test::run_as_nobody([&] {
           ::mkdir(theirs.c_str(), 0777);
           (void)::symlink(theirs.c_str(), p.c_str());
           return std::string();
         });
       }},
      {"the user's own folder that others may enter",
       [](const std::string& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0755);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.take(name);
    Entry before = entry_at(name);
    ASSERT_TRUE(before.exists);
    std::string made;
    {
      // With a mask that would leave the user no right to write there.
      PrivateTempFolder own = [&] {
        vorly_test::Umask masked(0277);
        return PrivateTempFolder(name);
      }();
      ASSERT_TRUE(own.path());
      made = *own.path();
      EXPECT_EQ(fresh_folders(), std::vector<std::string>{made});
      Entry fresh = entry_at(made);
      EXPECT_TRUE(fresh.folder);
      EXPECT_EQ(fresh.owner, ::geteuid());
      EXPECT_EQ(fresh.mode, 0700u);
    }
    EXPECT_FALSE(entry_at(made).exists);
    Entry after = entry_at(name);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.link, before.link);
    // Clearing both paths lets the next case find the name free before it takes it.
    std::filesystem::remove_all(name);
    std::filesystem::remove_all(theirs);
  }
}

// A fresh folder that still holds a file stays after destruction, unlike the empty one above, so
// what a failed run left can still be found.
TEST_F(PrivateTempFolderNamed, AFreshFolderWithAFileLeftInItStays) {
  vorly_test::run_as_nobody([&] {
    ::mkdir(name.c_str(), 0700);
    return std::string();
  });
  std::string made;
  {
    PrivateTempFolder own(name);
    ASSERT_TRUE(own.path());
    made = *own.path();
    write_file(made + "/left", "what a failed run leaves");
  }
  EXPECT_EQ(read_file(made + "/left"), "what a failed run leaves");
}

TEST_F(PrivateTempFolderNamed, NoneWhenNothingCanBeMade) {
  PrivateTempFolder own(shared / "missing/vorly-setup-0");
  EXPECT_EQ(own.path(), std::nullopt);
  EXPECT_FALSE(entry_at(shared / "missing").exists);
}

// The default constructor uses platform::user_temp_dir. A mode with no bits in 077 means group and
// others have no rights there.
TEST(PrivateTempFolder, IsAPrivateFolderOfTheUserWhereTheSystemSays) {
  std::optional<std::string> expected = platform::user_temp_dir();
  ASSERT_TRUE(expected);
  PrivateTempFolder own;
  ASSERT_EQ(own.path(), expected);
  Entry folder = entry_at(*expected);
  EXPECT_TRUE(folder.folder);
  EXPECT_FALSE(folder.link);
  EXPECT_EQ(folder.owner, ::geteuid());
  EXPECT_EQ(folder.mode & 077, 0u);
}

// Runs of the user that were killed while the private name was taken left their fresh folders,
// each with its archive; the next run removes them once no run holds their lock, and leaves alone
// the one a run still holds and what another user made under such a name.
TEST_F(PrivateTempFolderNamed, FreshFoldersThatEndedRunsLeftAreRemovedByTheNext) {
  // Nobody holds the private name, and also holds name-nobody, which the cleanup must leave alone.
  vorly_test::run_as_nobody([&] {
    ::mkdir(name.c_str(), 0700);
    ::mkdir((name + "-nobody").c_str(), 0700);
    return std::string();
  });
  std::vector<std::string> left;
  // Each iteration's folder keeps its archive when the object is destroyed, as at 821, standing in
  // for a run that was killed.
  for (int run = 0; run < 2; ++run) {
    PrivateTempFolder killed(name);
    ASSERT_TRUE(killed.path());
    left.push_back(*killed.path());
    write_file(*killed.path() + "/Vorly_1.2.3_universal.app.tar.gz", "the whole archive");
  }
  // A folder whose lock is held stands for a run still in progress and must survive the cleanup.
  std::string working = name + "-Wrk123";
  ASSERT_EQ(::mkdir(working.c_str(), 0700), 0);
  vorly_test::LockHolder still_running(working);

  // Constructing the next folder clears the two left folders. Only nobody's folder, the locked one
  // and next's own remain.
  PrivateTempFolder next(name);
  ASSERT_TRUE(next.path());
  std::vector<std::string> expected{name + "-nobody", working, *next.path()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fresh_folders(), expected);
  for (const std::string& gone : left) EXPECT_FALSE(entry_at(gone).exists) << gone;
}

} // namespace
} // namespace vorly_installer
