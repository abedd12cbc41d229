// The socket details that differ between macOS and Linux.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vorly_installer::platform {

// A new IPv4 TCP socket, non-blocking and closed on exec. Writing to it after the peer has gone
// reports EPIPE instead of raising SIGPIPE when the write goes through `send_without_sigpipe`.
// Returns -1 with errno set on failure.
int open_tcp_socket();

// A new socket of the given kind, closed on exec, so that no child process (tar, pgrep, ps,
// kill, the launched application) inherits a connection. Returns -1 with errno set on failure.
int open_socket_closed_on_exec(int family, int type, int protocol);

// send(2) that never raises SIGPIPE (MSG_NOSIGNAL on Linux; SO_NOSIGPIPE, set by
// open_tcp_socket, on macOS).
ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size);

} // namespace vorly_installer::platform
