#include "quit_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd_io.h"
#include "common/paths.h"
#include "common/unique_fd.h"
#include "platform/net.h"
#include "quit_channel_text.h"

namespace vorly_installer {
namespace {

using Clock = std::chrono::steady_clock;

// The whole content of `path` when it is a regular file (links followed) of at most
// QUIT_PORT_FILE_MAX bytes; none otherwise. A FIFO or a device is never opened in a way that could
// wait, and no more than one byte past the cap is read, however large the file.
std::optional<std::string> read_port_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // The name may have been replaced since: opened without waiting, and looked at again.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // The size is not trusted: the file may grow while it is read.
  return read_up_to(fd.get(), QUIT_PORT_FILE_MAX);
}

// Waits until `fd` is ready for `events`; false when `deadline` passed first or the wait failed.
bool wait_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, events, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// A connected, non-blocking socket, or an invalid one when the connection was refused, failed or
// was not set up in time.
UniqueFd connect_loopback(std::uint16_t port) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(QUIT_CONNECT_TIMEOUT_MS);
  UniqueFd socket(platform::open_tcp_socket());
  if (!socket.valid()) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // An interrupted connect goes on in the background, like one in progress.
    if (errno != EINPROGRESS && errno != EINTR) return {};
    if (!wait_until(socket.get(), POLLOUT, deadline)) return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return {};
  }
  return socket;
}

bool would_wait() { return errno == EAGAIN || errno == EWOULDBLOCK; }

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = platform::send_without_sigpipe(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_wait()) {
      if (!wait_until(fd, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The bytes up to and including the first line feed, or to the end of the stream; none when a
// read fails, the deadline passes first, or no line ends within QUIT_READ_BUFFER bytes.
std::optional<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  char buffer[QUIT_READ_BUFFER];
  while (line.size() < sizeof buffer) {
    ssize_t n = ::read(fd, buffer, sizeof buffer - line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && would_wait()) {
      if (!wait_until(fd, POLLIN, deadline)) return std::nullopt;
      continue;
    }
    if (n < 0) return std::nullopt;
    if (n == 0) return line;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (auto end = chunk.find('\n'); end != std::string_view::npos) {
      line.append(chunk.substr(0, end + 1));
      return line;
    }
    line.append(chunk);
  }
  return std::nullopt;
}

bool folder_accepts(const std::string& folder) {
  std::optional<std::string> content = read_port_file(join_path(folder, "link.port"));
  if (!content) return false;
  std::optional<std::uint16_t> port = parse_port_file(*content);
  if (!port) return false;
  UniqueFd socket = connect_loopback(*port);
  if (!socket.valid()) return false;
  // One deadline for all that follows, so that a copy answering a byte at a time cannot hold
  // the installation step.
  const auto deadline = Clock::now() + std::chrono::seconds(QUIT_EXCHANGE_TIMEOUT_SECS);
  if (!write_all(socket.get(), QUIT_MESSAGE, deadline)) return false;
  std::optional<std::string> reply = read_line(socket.get(), deadline);
  return reply && is_quit_accepted(*reply);
}

} // namespace

bool request_quit(const Settings& config) {
  std::optional<std::string> home = usable_home();
  if (!home) return false;
  std::string own_folder =
      join_path(join_path(*home, "Library/Application Support"), config.desktop_bundle_id);
  for (const std::string& folder : {own_folder, join_path(own_folder, "test-build")}) {
    if (folder_accepts(folder)) return true;
  }
  return false;
}

} // namespace vorly_installer
