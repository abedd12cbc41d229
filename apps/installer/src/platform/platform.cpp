#include "platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "common/lookup.h"

namespace vorly_installer::platform {

Tools default_tools() {
  return Tools{"/usr/bin/tar", "/usr/bin/pgrep", "/bin/ps", "/bin/kill", "/usr/bin/open"};
}

#if defined(__APPLE__)

const char* ps_path_format() { return "comm="; }

Launch launch_command(const Tools& tools, const std::string& bundle, const std::string& flag) {
  return Launch{tools.open, {"-a", bundle, "--args", flag}};
}

std::optional<std::string> user_temp_dir() {
  char buffer[1024];
  size_t length = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  if (length == 0 || length > sizeof buffer) return std::nullopt;
  return std::string(buffer);
}

std::string error_text(int error_number) {
  char buffer[256];
  if (strerror_r(error_number, buffer, sizeof buffer) != 0) return "Unknown error";
  return buffer;
}

int open_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = error;
    return -1;
  }
  return 0;
}

void name_this_thread(const char* name) { pthread_setname_np(name); }

#elif defined(__linux__)

const char* ps_path_format() { return "exe="; }

Launch launch_command(const Tools&, const std::string& bundle, const std::string& flag) {
  return Launch{executable_in(bundle), {flag}};
}

std::optional<std::string> user_temp_dir() { return std::nullopt; }

std::string error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  return strerror_r(error_number, buffer, sizeof buffer);
}

int open_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

#else
#error "Vorly Setup builds for macOS and Linux only"
#endif

} // namespace vorly_installer::platform
