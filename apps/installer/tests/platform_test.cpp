/*
 * Checks two platform helpers on the calling process. open_pipe must give two descriptors that
 * both carry FD_CLOEXEC and pass bytes from the write end to the read end. name_this_thread must
 * name the thread that calls it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "common/unique_fd.h"
#include "platform/platform.h"

namespace vorly_installer {
namespace {

TEST(OpenPipe, BothEndsCloseOnExecAndCarryBytes) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(platform::open_pipe(fds), 0) << errno;
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  for (int fd : fds) {
    int flags = ::fcntl(fd, F_GETFD);
    ASSERT_NE(flags, -1);
    EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
  }
  ASSERT_EQ(::write(write_end.get(), "ok", 2), 2);
  char buffer[2] = {};
  ASSERT_EQ(::read(read_end.get(), buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "ok");
}

TEST(NameThisThread, NamesTheCallingThread) {
  std::string name;
  std::thread thread([&name] {
    platform::name_this_thread("vorly-named");
    // The name is read back inside the spawned thread, because the helper names its caller and not
    // the main thread.
    char buffer[64] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) == 0) name = buffer;
  });
  thread.join();
  EXPECT_EQ(name, "vorly-named");
}

} // namespace
} // namespace vorly_installer
