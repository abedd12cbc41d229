#include "release/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "common/paths.h"
#include "common/unique_fd.h"
#include "platform/platform.h"

namespace vorly_installer {
namespace {

// Some systems refuse a single write of 2^31 bytes or more.
constexpr std::size_t MAX_WRITE = 0x7FFFFFFF;

bool kept_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

std::string temporary_folder() {
  if (const char* tmpdir = std::getenv("TMPDIR")) return tmpdir;
  if (std::optional<std::string> own = platform::user_temp_dir()) return *own;
  return "/tmp";
}

} // namespace

std::string archive_path(std::string_view version) {
  std::string name = "Vorly_";
  std::copy_if(version.begin(), version.end(), std::back_inserter(name), kept_in_name);
  name += '_';
  name += ARCHIVE_NAME;
  return join_path(temporary_folder(), name);
}

Status save_archive(const std::string& path, std::string_view bytes) {
  // The system would silently cut the path at the NUL and open another file.
  if (path.find('\0') != std::string::npos)
    return InstallError::save("file name contained an unexpected NUL byte");

  // Opening can wait (a FIFO waits for its reader), and a signal then interrupts it.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  UniqueFd file(fd);
  if (!file.valid()) {
    int error = errno;
    return InstallError::save(io_error_description(error));
  }

  while (!bytes.empty()) {
    ssize_t written = ::write(file.get(), bytes.data(), std::min(bytes.size(), MAX_WRITE));
    if (written < 0) {
      int error = errno;
      if (error == EINTR) continue;
      return InstallError::save(io_error_description(error));
    }
    if (written == 0) return InstallError::save("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return success();
}

} // namespace vorly_installer
