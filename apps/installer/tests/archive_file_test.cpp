/*
 * Tests of where the downloaded archive is put and how it is written. archive_path builds a file
 * name from the version inside the folder a TemporaryFolder read from TMPDIR when it was made.
 * save_archive writes the bytes into a new file that only the user can read or change; it clears
 * only a regular file or link of the user's own at that name and refuses anything else there with
 * errno 17. write_whole is driven through short and interrupted writes. The tests act as another
 * user through run_as_nobody, and use a forked child and signals to make the system fail in set
 * ways.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/fd_io.h"
#include "common/paths.h"
#include "fixtures/as_user.h"
#include "fixtures/scratch.h"
#include "platform/platform.h"
#include "release/archive_file.h"
#include "release/temporary_folder.h"

namespace vorly_installer {
namespace {

using vorly_test::EnvVar;
using vorly_test::read_file;
using vorly_test::run_as_nobody;
using vorly_test::ScratchDir;
using vorly_test::write_file;

// Deterministic bytes, so a read-back can be compared with a fresh copy made by the same call, as
// the partial-write test does.
std::string archive_like(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) % 256);
  return data;
}

// A success reads "(success)" rather than an empty detail, so two results joined with "|" stay
// apart.
std::string detail_of(const Status& status) {
  return status.ok() ? "(success)" : status.error().detail;
}

// A folder of root's that no one else may write to, as TMPDIR may name one.
class ClosedTmpdir {
public:
  // Mode 0755 keeps others from writing to the scratch folder, which the tests expect archive_path
  // to accept when TMPDIR names it.
  ClosedTmpdir() { ::chmod(scratch.path().c_str(), 0755); }
  std::string path() const { return scratch.path(); }

private:
  ScratchDir scratch;
};

TEST(ArchivePath, FiltersTheVersionIntoTheName) {
  ClosedTmpdir closed;
  // TMPDIR is given with a trailing slash, and the expected path still has a single slash before
  // the name.
  EnvVar tmpdir("TMPDIR", (closed.path() + "/").c_str());
  TemporaryFolder folder;
  struct Case {
    std::string version;
    std::string path;
  } cases[] = {
      {"1.4.2", closed.path() + "/Vorly_1.4.2_universal.app.tar.gz"},
      {"2.0.0-beta+7", closed.path() + "/Vorly_2.0.0-beta7_universal.app.tar.gz"},
      {"v 3/1", closed.path() + "/Vorly_v31_universal.app.tar.gz"},
      {"", closed.path() + "/Vorly__universal.app.tar.gz"},
      {"___", closed.path() + "/Vorly__universal.app.tar.gz"},
      {"../../etc/passwd", closed.path() + "/Vorly_....etcpasswd_universal.app.tar.gz"},
      {"a\\b\tc\nd\x01"
       "e",
       closed.path() + "/Vorly_abcde_universal.app.tar.gz"},
      {"1.0-\xCE\xB2\xEF\xBC\x91",
       closed.path() + "/Vorly_1.0-_universal.app.tar.gz"}, // beta, fullwidth 1
      {std::string("9\0z", 3), closed.path() + "/Vorly_9z_universal.app.tar.gz"},
      {"AZaz09-.", closed.path() + "/Vorly_AZaz09-._universal.app.tar.gz"},
  };
  // Every character other than ASCII letters, digits, '-' and '.' is dropped: '_', '+', spaces,
  // slashes, backslashes, control bytes, NUL and each byte of a multibyte character. So
  // "../../etc/passwd" keeps only "....etcpasswd", with no separator left, and "___" leaves
  // nothing between the two underscores the name itself adds.
  for (const auto& c : cases)
    EXPECT_EQ(archive_path(folder, c.version), c.path) << testing::PrintToString(c.version);
}

TEST(ArchivePath, TakesTheFolderThatATrustedTmpdirNames) {
  ClosedTmpdir closed;
  struct Case {
    std::string tmpdir;
    std::string path;
  } cases[] = {
      {closed.path() + "/", closed.path() + "/Vorly_1.2.3_universal.app.tar.gz"},
      {closed.path(), closed.path() + "/Vorly_1.2.3_universal.app.tar.gz"},
      {"/", "/Vorly_1.2.3_universal.app.tar.gz"},
      {"/a b//", "/a b/Vorly_1.2.3_universal.app.tar.gz"},
  };
  // Trailing slashes fold into the one separator before the name: "/a b//" gives "/a b/Vorly_…",
  // and "/" gives "/Vorly_…" without a doubled slash.
  for (const auto& c : cases) {
    EnvVar tmpdir("TMPDIR", c.tmpdir.c_str());
    // A TemporaryFolder is made afresh in each case, while TMPDIR has that case's value.
    EXPECT_EQ(archive_path(TemporaryFolder(), "1.2.3"), c.path) << c.tmpdir;
  }
}

TEST(ArchivePath, WithoutTmpdirUsesTheSystemsFolderOrTmp) {
  EnvVar tmpdir("TMPDIR", nullptr);
  PrivateTempFolder own;
  // With TMPDIR unset, the expected folder is the one PrivateTempFolder reports, or "/tmp" when it
  // reports none.
  std::string folder = own.path().value_or("/tmp");
  EXPECT_EQ(archive_path(TemporaryFolder(), "1.2.3"),
            join_path(folder, "Vorly_1.2.3_universal.app.tar.gz"));
#if defined(__linux__)
  // Not the shared /tmp itself, where others can work the name out and get there first.
  EXPECT_EQ(archive_path(TemporaryFolder(), "1.2.3"), "/tmp/vorly-setup-" +
                                                          std::to_string(::geteuid()) +
                                                          "/Vorly_1.2.3_universal.app.tar.gz");
#endif
}

// `one` keeps "/one" after TMPDIR changes; only a TemporaryFolder made afterwards sees "/two".
TEST(ArchivePath, TheFolderIsReadFromTmpdirWhenItIsMade) {
  EnvVar first("TMPDIR", "/one");
  TemporaryFolder one;
  EnvVar second("TMPDIR", "/two");
  EXPECT_EQ(archive_path(one, "1"), "/one/Vorly_1_universal.app.tar.gz");
  EXPECT_EQ(archive_path(TemporaryFolder(), "1"), "/two/Vorly_1_universal.app.tar.gz");
}

class SaveArchive : public ::testing::Test {
protected:
  ScratchDir scratch;
  std::string path = scratch / "Vorly_1.2.3_universal.app.tar.gz";
};

TEST_F(SaveArchive, WritesLargeDataExactly) {
  // 5 MiB plus 3 bytes, so the size is no multiple of a power-of-two buffer and the last write is
  // a short one.
  std::string bytes = archive_like(5 * 1024 * 1024 + 3);
  ASSERT_TRUE(save_archive(path, bytes).ok());
  EXPECT_EQ(read_file(path), bytes);
}

TEST_F(SaveArchive, AnEmptyDownloadGivesAnEmptyFile) {
  ASSERT_TRUE(save_archive(path, "").ok());
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);

  // A leftover with content is emptied by an empty download, not kept or appended to.
  write_file(path, "left from an earlier run");
  ASSERT_TRUE(save_archive(path, "").ok());
  EXPECT_EQ(read_file(path), "");
}

TEST_F(SaveArchive, AnEarlierFileOfTheUsersIsReplacedByAFreshOne) {
  // Someone may still hold the old file open, or be allowed to write to it: a new file keeps
  // them out of what tar reads.
  write_file(path, std::string(10000, 'x'), 0666);
  struct stat before, after;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  int still_open = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(still_open, 0);
  ASSERT_TRUE(save_archive(path, "new").ok());
  // The write through the old descriptor lands in the old inode and not in the new file: the
  // content stays "new", the inode differs, and the mode is 0600 even though the old file was
  // 0666.
  ASSERT_EQ(::write(still_open, "late", 4), 4);
  ::close(still_open);
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

TEST_F(SaveArchive, CreatesFilesOnlyTheUserCanReadOrChange) {
  struct Case {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0600}, {0, 0600}, {002, 0600}, {077, 0600}, {0226, 0400}};
  // Setting 0 returns the old mask, which is put back after the loop.
  mode_t old = ::umask(0);
  for (const auto& c : cases) {
    ::umask(c.umask);
    std::string file = scratch / ("mode-" + std::to_string(c.umask));
    ASSERT_TRUE(save_archive(file, "x").ok());
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.mode) << std::oct << c.umask;
  }
  ::umask(old);
}

TEST_F(SaveArchive, ALinkOfTheUsersOwnIsReplacedNotFollowed) {
  std::string target = scratch / "elsewhere/target";
  write_file(target, "old content that is longer");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  ASSERT_TRUE(save_archive(path, "archive").ok());
  // The link's target keeps its longer old content: nothing is written through the link.
  EXPECT_EQ(read_file(target), "old content that is longer");
  struct stat info;
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_file(path), "archive");
}

// What another user can leave at the archive's name in a shared sticky folder such as /tmp.
TEST_F(SaveArchive, WhatAnotherUserPlantedIsNeitherUsedNorRemoved) {
  // Sticky and writable by all, as /tmp is, so nobody can make entries in it.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 01777), 0);
  std::string precious = scratch / "precious";
  write_file(precious, "root's own file", 0644);
  // The planter's entries, made by them; what save_archive would do to each if it used it.
  run_as_nobody([&] {
    ::umask(0);
    // Each entry nobody fails to make adds its kind to the string; the string stays empty when all
    // four were made.
    std::string kind = std::string(::mkfifo((scratch / "fifo").c_str(), 0666) == 0 ? "" : "fifo ");
    if (::symlink(precious.c_str(), (scratch / "link").c_str()) != 0) kind += "link ";
    int fd = ::open((scratch / "file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 || ::write(fd, "theirs", 6) != 6) kind += "file ";
    ::close(fd);
    if (::mkdir((scratch / "folder").c_str(), 0777) != 0) kind += "folder";
    return kind;
  });
  // A reader on the FIFO, so that a writer opening it would not wait.
  int fifo_reader = ::open((scratch / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo_reader, 0);
  for (const char* name : {"fifo", "link", "file", "folder"}) {
    Status status = save_archive(scratch / name, "signed bytes");
    ASSERT_FALSE(status.ok()) << name;
    // Each kind is refused with EEXIST, and lstat still shows nobody as the owner, so the entry
    // was neither written through nor removed and remade.
    EXPECT_EQ(status.error(), InstallError::save("File exists (os error 17)")) << name;
    struct stat info;
    ASSERT_EQ(::lstat((scratch / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_uid, vorly_test::NOBODY_UID) << name;
  }
  char buffer[64];
  EXPECT_EQ(::read(fifo_reader, buffer, sizeof buffer), 0); // no writer ever opened it
  ::close(fifo_reader);
  EXPECT_EQ(read_file(precious), "root's own file");
  EXPECT_EQ(read_file(scratch / "file"), "theirs");
}

TEST_F(SaveArchive, OnlyARegularFileOrLinkOfTheUsersOwnIsCleared) {
  // A FIFO or a folder of one's own is no leftover of an earlier run; it is left alone.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  int fifo_reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo_reader, 0);
  Status status = save_archive(path, "bytes");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), InstallError::save("File exists (os error 17)"));
  char buffer[16];
  // Zero bytes with no writer shows that save_archive never opened the FIFO for writing.
  EXPECT_EQ(::read(fifo_reader, buffer, sizeof buffer), 0);
  ::close(fifo_reader);
}

TEST_F(SaveArchive, ReportsTheSystemsDescriptionOfAFailure) {
  std::string folder = scratch / "folder";
  vorly_test::make_dirs(folder);
  struct Case {
    std::string path;
    std::string detail;
  } cases[] = {
      {scratch / "missing/Vorly_1_universal.app.tar.gz", "No such file or directory (os error 2)"},
      {folder, "File exists (os error 17)"},
      {scratch / "not-a-folder-file/x", "Not a directory (os error 20)"},
  };
  // Made before the loop, so the third case's parent is a regular file and gives ENOTDIR.
  write_file(scratch / "not-a-folder-file", "");
  for (const auto& c : cases) {
    Status status = save_archive(c.path, "bytes");
    ASSERT_FALSE(status.ok()) << c.path;
    EXPECT_EQ(status.error(), InstallError::save(c.detail)) << c.path;
  }
  // user_message puts its own sentence in front of the system's description.
  EXPECT_EQ(user_message(save_archive(scratch / "missing/x", "").error()),
            "Vorly could not be saved to this computer: No such file or directory (os error 2)");
}

TEST_F(SaveArchive, AFailedWriteReportsTheSystemsDescriptionAndLeavesWhatWasWritten) {
  // A file size limit makes the system refuse the write past it; in a child, so that the limit
  // and the ignored signal stay there.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    // Exit code 3 marks a failed setup, apart from 1 for a wrong result.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    Status status = save_archive(path, archive_like(5000));
    bool as_expected =
        !status.ok() && status.error() == InstallError::save("File too large (os error 27)");
    ::_exit(as_expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The first 1000 bytes, which the limit let through, are still in the file: a failed write
  // leaves the partial file in place.
  EXPECT_EQ(read_file(path), archive_like(5000).substr(0, 1000));
}

TEST_F(SaveArchive, RefusesAPathWithANulByteBeforeOpening) {
  std::string with_nul = scratch / "archive";
  with_nul += std::string("\0.tar.gz", 8);
  Status status = save_archive(with_nul, "bytes");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), InstallError::save("file name contained an unexpected NUL byte"));
  // Nothing was made at the part of the name before the NUL.
  EXPECT_FALSE(vorly_test::exists(scratch / "archive"));
}

TEST_F(SaveArchive, PermissionDeniedForAnUnprivilegedUser) {
  // The scratch folder is root's; let nobody reach into it but not write there.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  write_file(path, "root's file", 0644);
  std::string new_file = scratch / "new.tar.gz";
  // As nobody, a new file in root's 0755 folder fails with EACCES, and root's existing file at
  // `path` gives EEXIST and keeps its content.
  std::string details = run_as_nobody([&] {
    return detail_of(save_archive(new_file, "bytes")) + "|" +
           detail_of(save_archive(path, "bytes"));
  });
  EXPECT_EQ(details, "Permission denied (os error 13)|File exists (os error 17)");
  EXPECT_FALSE(vorly_test::exists(new_file));
  EXPECT_EQ(read_file(path), "root's file");
}

// The handler does nothing; it exists so that SIGUSR1 interrupts a blocked call with EINTR instead
// of taking its default action.
void ignore_signal(int) {}

TEST_F(SaveArchive, WritingGoesOnThroughInterruptedAndShortWrites) {
  // A pipe takes only part of each write and blocks the writer, and the signals, whose handler is
  // installed without SA_RESTART, interrupt it while it waits.
  std::string fifo = scratch / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct sigaction action = {}, old = {};
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  // sa_flags is zero from the brace initialiser, so SA_RESTART is off and interrupted calls return
  // EINTR.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

  std::string bytes = archive_like(2 * 1024 * 1024);
  std::string received;
  // A slow reader with a 4096-byte buffer keeps the pipe full, so the writer blocks and gets short
  // writes.
  std::thread reader([&] {
    int fd = ::open(fifo.c_str(), O_RDONLY);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
      // EINTR is retried in case the reader is also interrupted; any other error ends the read
      // loop early, and the size check then fails.
      if (n < 0 && errno != EINTR) break;
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ::close(fd);
  });
  std::atomic<bool> done{false};
  // The writer is the test thread itself, which the signaller targets with pthread_kill.
  pthread_t writer = ::pthread_self();
  std::thread signaller([&] {
    while (!done) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });

  int fd;
  // Opening a FIFO for writing blocks until the reader opens it, so the signals can interrupt the
  // open too; it is retried.
  do {
    fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  Status status = fd >= 0 ? write_whole(fd, bytes) : InstallError::save("open failed");
  if (fd >= 0) ::close(fd);
  // Set only after the write and close have finished, so signals come throughout the whole write.
  done = true;
  signaller.join();
  reader.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(status.ok()) << detail_of(status);
  EXPECT_EQ(received.size(), bytes.size());
  // EXPECT_TRUE over == keeps a failure from printing both 2 MiB strings; the size check above
  // reports how far the write got.
  EXPECT_TRUE(received == bytes);
}

} // namespace
} // namespace vorly_installer
