#include "net.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace vorly_installer::platform {

#if defined(__APPLE__)

int open_tcp_socket() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int on = 1;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int open_socket_closed_on_exec(int family, int type, int protocol) {
  // macOS has no SOCK_CLOEXEC, so the flag is set right after; only a child started by another
  // thread between the two calls could still get the socket.
  int fd = ::socket(family, type, protocol);
  if (fd < 0) return -1;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size) {
  return ::send(fd, data, size, 0);
}

#elif defined(__linux__)

int open_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

int open_socket_closed_on_exec(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}

#else
#error "Vorly Setup builds for macOS and Linux only"
#endif

} // namespace vorly_installer::platform
