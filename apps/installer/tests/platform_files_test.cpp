// The file operations that differ between systems: where the user's own temporary folder is, and
// the exchange of two entries in one step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fixtures/scratch.h"
#include "platform/platform.h"

namespace vorly_installer {
namespace {

using vorly_test::entry_at;
using vorly_test::read_file;
using vorly_test::ScratchDir;
using vorly_test::write_file;

#if defined(__linux__)
TEST(UserTempDir, IsANameOfTheUsersInTmp) {
  EXPECT_EQ(platform::user_temp_dir(), "/tmp/vorly-setup-" + std::to_string(::geteuid()));
}
#endif

class ExchangeAt : public ::testing::Test {
protected:
  ScratchDir scratch;

  static int exchange(const std::string& first, const std::string& second) {
    return platform::exchange_at(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str());
  }
};

// Each entry named in a folder of its own, reached through that folder's descriptor: the folders'
// names are renamed away first, and the exchange still happens where the descriptors lead.
TEST_F(ExchangeAt, SwapsTwoFoldersOfTwoOpenFoldersInOneStep) {
  write_file(scratch / "one/a/Contents/which", "a");
  write_file(scratch / "two/b/Contents/which", "b");
  int one = ::open((scratch / "one").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int two = ::open((scratch / "two").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::rename((scratch / "one").c_str(), (scratch / "one-moved").c_str()), 0);
  ASSERT_EQ(::rename((scratch / "two").c_str(), (scratch / "two-moved").c_str()), 0);
  ASSERT_EQ(platform::exchange_at(one, "a", two, "b"), 0) << std::strerror(errno);
  ::close(one);
  ::close(two);
  EXPECT_EQ(read_file(scratch / "one-moved/a/Contents/which"), "b");
  EXPECT_EQ(read_file(scratch / "two-moved/b/Contents/which"), "a");
}

TEST_F(ExchangeAt, SwapsALinkItselfAndAFolder) {
  write_file(scratch / "elsewhere/which", "elsewhere");
  write_file(scratch / "b/which", "b");
  ASSERT_EQ(::symlink((scratch / "elsewhere").c_str(), (scratch / "a").c_str()), 0);
  ASSERT_EQ(exchange(scratch / "a", scratch / "b"), 0);
  EXPECT_TRUE(entry_at(scratch / "b").link);
  EXPECT_TRUE(entry_at(scratch / "a").folder);
  EXPECT_EQ(read_file(scratch / "a/which"), "b");
  EXPECT_EQ(read_file(scratch / "elsewhere/which"), "elsewhere");
}

TEST_F(ExchangeAt, AMissingEntryFailsAndChangesNothing) {
  write_file(scratch / "a/which", "a");
  EXPECT_EQ(exchange(scratch / "a", scratch / "b"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_file(scratch / "a/which"), "a");
  EXPECT_FALSE(entry_at(scratch / "b").exists);
}

} // namespace
} // namespace vorly_installer
