/*
 * Read and write loops over a file descriptor that retry on EINTR. write_whole keeps writing the
 * rest after a short write and maps system errors to Save errors. read_up_to reads into a buffer
 * one byte larger than the limit, which is how it tells that more remains.
 */
#include "fd_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "install_error.h"

namespace vorly_installer {
namespace {

// Some systems refuse a single write of 2^31 bytes or more.
constexpr std::size_t MAX_WRITE = 0x7FFFFFFF;

} // namespace

Status write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), MAX_WRITE));
    if (written < 0) {
      int error = errno;
      if (error == EINTR) continue;
      return save_error(error);
    }
    // A zero-byte write on a non-empty buffer would otherwise loop forever.
    if (written == 0) return InstallError::save("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

std::optional<std::string> read_up_to(int fd, std::size_t limit) {
  // One byte over the limit: if it fills, the source holds more than limit bytes. With limit 4 and
  // a 5-byte file, all 5 bytes fill the buffer, the loop ends without seeing end-of-file, and none
  // is returned.
  std::string content(limit + 1, '\0');
  std::size_t length = 0;
  while (length < content.size()) {
    ssize_t n = ::read(fd, content.data() + length, content.size() - length);
    if (n > 0) {
      length += static_cast<std::size_t>(n);
    } else if (n == 0) {
      content.resize(length);
      return content;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

} // namespace vorly_installer
