// Child processes start with the standard streams and, when handed one, the one descriptor they
// are handed: nothing else the program holds open (sockets of libcurl, locks, files) leaks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/process.h"
#include "common/unique_fd.h"
#include "fixtures/scratch.h"

namespace vorly_installer {
namespace {

// A shell that prints the descriptors it was started with, one a line (a simple command, so that
// the shell opens nothing of its own meanwhile).
const std::vector<std::string> LIST_FDS = {"-c", "ls /proc/$$/fd"};

TEST(ChildProcesses, StartWithOnlyTheStandardStreamsAndWhatTheyAreHanded) {
  // Descriptors that children would inherit: neither is closed on exec, as libcurl's internal
  // socket pair is not.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd first(pair[0]), second(pair[1]);
  UniqueFd handed(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(handed.valid());

  ChildRun plain = run_child("/bin/sh", LIST_FDS, Stdio::Null, Stdio::Capture, Stdio::Null);
  EXPECT_EQ(plain.output, "0\n1\n2\n");
  ChildRun given =
      run_child("/bin/sh", LIST_FDS, Stdio::Null, Stdio::Capture, Stdio::Null, handed.get());
  EXPECT_EQ(given.output, "0\n1\n2\n3\n");
  // The descriptor handed on is the same open folder, wherever it was in the program.
  ChildRun same = run_child("/bin/sh", {"-c", "readlink /proc/$$/fd/3"}, Stdio::Null,
                            Stdio::Capture, Stdio::Null, handed.get());
  EXPECT_EQ(same.output, "/\n");

  // A launched program is not waited for: it leaves what it saw in a file.
  vorly_test::ScratchDir scratch;
  std::string seen = scratch / "seen";
  // (The shell's own output goes to the file for good first: a redirection of one command would
  // keep a copy of its standard output open meanwhile.)
  ASSERT_EQ(start_detached("/bin/sh", {"-c", "exec >" + seen + ".part; " + LIST_FDS[1] + "; mv " +
                                                 seen + ".part " + seen}),
            0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!vorly_test::exists(seen) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(vorly_test::read_file(seen), "0\n1\n2\n");
}

// A child handed a working folder starts in the folder that was opened, wherever its name has
// gone since: a folder put at the old name by someone else gets nothing.
TEST(ChildProcesses, StartInTheOpenedFolderWhateverItsNameBecame) {
  vorly_test::ScratchDir scratch;
  std::string named = scratch / "staging";
  vorly_test::make_dirs(named);
  UniqueFd opened(::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(opened.valid());
  ASSERT_EQ(::rename(named.c_str(), (scratch / "moved").c_str()), 0);
  vorly_test::make_dirs(named);

  ChildRun run = run_child("/bin/sh", {"-c", "echo here > written"}, Stdio::Null, Stdio::Null,
                           Stdio::Null, -1, opened.get());
  ASSERT_TRUE(run.succeeded());
  EXPECT_EQ(vorly_test::read_file(scratch / "moved/written"), "here\n");
  EXPECT_THAT(vorly_test::names_in(named), ::testing::IsEmpty());
}

// The working folder and the handed descriptor do not get in each other's way, even when the
// folder is open under the number the handed descriptor is given in the child.
TEST(ChildProcesses, StartInTheirFolderWhenItsDescriptorHasTheHandedNumber) {
  vorly_test::ScratchDir scratch;
  vorly_test::make_dirs(scratch / "work");
  vorly_test::make_dirs(scratch / "handed");
  UniqueFd work(::open((scratch / "work").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd handed(::open((scratch / "handed").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(work.valid() && handed.valid());
  // In a process of its own, which may give descriptor 3 away.
  pid_t tester = ::fork();
  if (tester == 0) {
    if (::dup2(work.get(), 3) != 3) ::_exit(2);
    ChildRun run = run_child("/bin/sh", {"-c", "echo here > written"}, Stdio::Null, Stdio::Null,
                             Stdio::Null, handed.get(), 3);
    ::_exit(run.succeeded() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(vorly_test::read_file(scratch / "work/written"), "here\n");
  EXPECT_THAT(vorly_test::names_in(scratch / "handed"), ::testing::IsEmpty());
}

} // namespace
} // namespace vorly_installer
