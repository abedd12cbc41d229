// Removing a folder of the user's through descriptors, whatever modes an archive gave what is in
// it. As an ordinary user: root may open any folder, whatever its mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/own_folders.h"
#include "common/unique_fd.h"
#include "fixtures/as_user.h"
#include "fixtures/scratch.h"

namespace vorly_installer {
namespace {

TEST(OwnFolders, AFolderOfTheUsersGoesWhateverTheModesWithin) {
  vorly_test::ScratchDir scratch;
  std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
  std::string parent = scratch / "parent";
  vorly_test::make_dirs(parent);
  vorly_test::give_to_nobody(parent);

  std::string outcome = vorly_test::run_as_nobody([&] {
    std::string top = parent + "/top";
    // Folders that let their owner neither list nor enter them, or not both, each holding a file
    // and a folder.
    for (const char* name : {"", "/none", "/write-enter", "/read-enter", "/read-write"})
      if (::mkdir((top + name).c_str(), 0700) != 0) return std::string("cannot make ") + name;
    for (const char* name : {"/none", "/write-enter", "/read-enter", "/read-write"}) {
      std::string folder = top + name;
      if (::mkdir((folder + "/inner").c_str(), 0000) != 0) return std::string("no inner");
      int file = ::open((folder + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0000);
      if (file < 0) return std::string("no file");
      ::close(file);
    }
    const std::pair<const char*, mode_t> modes[] = {
        {"/none", 0000}, {"/write-enter", 0300}, {"/read-enter", 0500}, {"/read-write", 0600}};
    for (const auto& [name, mode] : modes)
      if (::chmod((top + name).c_str(), mode) != 0) return std::string("cannot set ") + name;

    UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd held = hold_abandoned_folder(folder.get(), "top");
    if (!held.valid()) return std::string("not held");
    return std::string(remove_held_folder(folder.get(), "top", held.get()) ? "removed" : "kept");
  });
  EXPECT_EQ(outcome, "removed");
  EXPECT_FALSE(vorly_test::exists(parent + "/top"));
}

} // namespace
} // namespace vorly_installer
