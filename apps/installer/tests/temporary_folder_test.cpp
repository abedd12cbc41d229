// Which TMPDIR the archive's folder is taken from: only one whose contents no other user can
// replace.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "fixtures/as_user.h"
#include "fixtures/scratch.h"
#include "platform/platform.h"
#include "release/archive_file.h"
#include "release/temporary_folder.h"

namespace vorly_installer {
namespace {

using vorly_test::EnvVar;
using vorly_test::ScratchDir;

void make_folder(const std::string& path, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Runs the test's code with another current folder, and goes back at the end.
class InFolder {
public:
  explicit InFolder(const std::string& path) : old_(::getcwd(nullptr, 0), &std::free) {
    if (::chdir(path.c_str()) != 0) throw std::runtime_error("cannot enter " + path);
  }
  ~InFolder() { (void)::chdir(old_.get()); }

private:
  std::unique_ptr<char, decltype(&std::free)> old_;
};

class TrustedTmpdir : public ::testing::Test {
protected:
  // Root's, 0700, in the machine's sticky /tmp.
  ScratchDir scratch;
  std::string own = scratch / "own";
  std::string sticky = scratch / "sticky";
  std::string open = scratch / "open";

  void SetUp() override {
    make_folder(own, 0700);
    make_folder(sticky, 01777);
    make_folder(open, 0777);
  }
};

TEST_F(TrustedTmpdir, IsTakenOnlyWhenNoOtherUserCanReplaceWhatIsInIt) {
  make_folder(scratch / "group", 0770);
  make_folder(scratch / "theirs", 0700);
  vorly_test::give_to_nobody(scratch / "theirs");
  make_folder(open + "/inner", 0700);
  make_folder(sticky + "/inner", 0700);
  ASSERT_EQ(::symlink(own.c_str(), (scratch / "to-own").c_str()), 0);
  ASSERT_EQ(::symlink(open.c_str(), (scratch / "to-open").c_str()), 0);
  ASSERT_EQ(::symlink((scratch / "nowhere").c_str(), (scratch / "dangling").c_str()), 0);
  vorly_test::write_file(scratch / "file", "", 0644);
  struct Case {
    std::string tmpdir;
    std::optional<std::string> taken;
  } cases[] = {
      {own, own},
      {own + "/", own},
      {own + "//.", own},
      // On the way, a sticky folder is as good as a closed one; as the folder itself it is not,
      // since anyone may make an entry at the archive's name in it first.
      {sticky + "/inner", sticky + "/inner"},
      {sticky, std::nullopt},
      {"/tmp", std::nullopt},
      {"/", "/"},
      {scratch / "to-own", own},
      // Anyone may rename something of theirs over the archive, or over a folder on the way.
      {open, std::nullopt},
      {open + "/inner", std::nullopt},
      {scratch / "to-open", std::nullopt},
      {scratch / "group", std::nullopt},
      {scratch / "theirs", std::nullopt},
      // What is missing stays missing when no one else may make it; the save then fails.
      {scratch / "missing", scratch / "missing"},
      {own + "/missing/deeper", own + "/missing/deeper"},
      {own + "/missing/../x", own + "/missing/../x"},
      {open + "/missing", std::nullopt},
      {sticky + "/missing", std::nullopt},
      // Something is there that does not lead to a folder: a link into nowhere is refused, a file
      // of root's is kept, so that the save fails.
      {scratch / "dangling", std::nullopt},
      {scratch / "file", scratch / "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_tmpdir(c.tmpdir), c.taken) << c.tmpdir;
}

TEST_F(TrustedTmpdir, ARelativeOneIsTakenFromTheCurrentFolder) {
  InFolder here(own);
  EXPECT_EQ(trusted_tmpdir(""), own);
  EXPECT_EQ(trusted_tmpdir("."), own);
  EXPECT_EQ(trusted_tmpdir("relative/dir"), own + "/relative/dir");
  EXPECT_EQ(trusted_tmpdir("../open"), std::nullopt);
  InFolder there(open);
  EXPECT_EQ(trusted_tmpdir(""), std::nullopt);
}

TEST_F(TrustedTmpdir, AnUntrustedOneGivesWayToTheUsersOwnFolder) {
  PrivateTempFolder user;
  ASSERT_TRUE(user.path());
  for (const char* value : {open.c_str(), sticky.c_str(), static_cast<const char*>(nullptr)}) {
    EnvVar tmpdir("TMPDIR", value);
    EXPECT_EQ(TemporaryFolder().path(), *user.path()) << (value ? value : "(unset)");
  }
  EnvVar tmpdir("TMPDIR", own.c_str());
  EXPECT_EQ(TemporaryFolder().path(), own);
}

TEST_F(TrustedTmpdir, AMissingOneStillFailsTheSaveAsTheSystemSays) {
  EnvVar tmpdir("TMPDIR", (own + "/missing").c_str());
  TemporaryFolder folder;
  Status saved = save_archive(archive_path(folder, "1.2.3"), "bytes");
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), InstallError::save("No such file or directory (os error 2)"));
}

} // namespace
} // namespace vorly_installer
