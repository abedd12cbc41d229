#include "quit_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/paths.h"
#include "common/unique_fd.h"
#include "platform/net.h"
#include "quit_channel_text.h"

namespace vorly_installer {
namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> read_whole_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) content.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0) return content;
    else if (errno != EINTR) return std::nullopt;
  }
}

// A connected, blocking socket, or an invalid one when the connection was refused, failed or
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
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return {};
      pollfd waiting{socket.get(), POLLOUT, 0};
      int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return {};
      break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return {};
  }
  int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return socket;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = platform::send_without_sigpipe(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The bytes up to and including the first line feed, or to the end of the stream; none when a
// read fails or times out.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buffer[QUIT_READ_BUFFER];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return line;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (auto end = chunk.find('\n'); end != std::string_view::npos) {
      line.append(chunk.substr(0, end + 1));
      return line;
    }
    line.append(chunk);
  }
}

bool folder_accepts(const std::string& folder) {
  std::optional<std::string> content = read_whole_file(join_path(folder, "link.port"));
  if (!content) return false;
  std::optional<std::uint16_t> port = parse_port_file(*content);
  if (!port) return false;
  UniqueFd socket = connect_loopback(*port);
  if (!socket.valid()) return false;
  timeval limit{QUIT_READ_TIMEOUT_SECS, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (!write_all(socket.get(), QUIT_MESSAGE)) return false;
  std::optional<std::string> reply = read_line(socket.get());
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
