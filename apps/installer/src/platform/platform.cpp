/*
 * Gives each helper of the platform interface one body per system, chosen at compile time, with
 * the tool paths shared by both. Where Linux offers a single call (pipe2, SOCK_CLOEXEC-style
 * flags, closefrom in spawn actions, RENAME_EXCHANGE), the macOS branch reaches the same result
 * with separate calls or spawn flags. Callers get the same contract either way: 0 or a value on
 * success, -1 with errno preserved on failure.
 */
#include "platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace vorly_installer::platform {

Tools default_tools() {
  return Tools{"/usr/bin/tar", "/usr/bin/pgrep", "/bin/ps", "/bin/kill", "/usr/bin/open"};
}

#if defined(__APPLE__)

const char* ps_path_format() { return "comm="; }

Launch launch_command(const Tools& tools, const std::string& bundle, const std::string&,
                      const std::string& flag) {
  return Launch{tools.open, {"-a", bundle, "--args", flag}};
}

std::optional<std::string> user_temp_dir() {
  char buffer[1024];
  size_t length = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
  // confstr counts the terminating NUL in its result, so 0 means the system reports no such folder
  // and a length past the buffer means the text was cut; neither gives a usable path.
  if (length == 0 || length > sizeof buffer) return std::nullopt;
  return std::string(buffer);
}

int exchange_at(int first_folder, const char* first, int second_folder, const char* second) {
  return ::renameatx_np(first_folder, first, second_folder, second, RENAME_SWAP);
}

std::string error_text(int error_number) {
  char buffer[256];
  // The XSI strerror_r returns nonzero when it cannot fill the buffer, whose contents are then not
  // to be relied on.
  if (strerror_r(error_number, buffer, sizeof buffer) != 0) return "Unknown error";
  return buffer;
}

int open_pipe(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) != 0) {
    // errno is kept across the two closes, which may overwrite it, so the caller sees the error of
    // the failed fcntl.
    int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = error;
    return -1;
  }
  return 0;
}

short keep_only_standard_fds(posix_spawn_file_actions_t* actions, int lowest_closed) {
  // Descriptors below lowest_closed are marked to be inherited; with POSIX_SPAWN_CLOEXEC_DEFAULT
  // the child then closes every other one, which is why the descriptors set up by earlier actions
  // must already be in place.
  for (int fd = 0; fd < lowest_closed; ++fd) posix_spawn_file_actions_addinherit_np(actions, fd);
  return POSIX_SPAWN_CLOEXEC_DEFAULT;
}

void name_this_thread(const char* name) { pthread_setname_np(name); }

#elif defined(__linux__)

const char* ps_path_format() { return "exe="; }

Launch launch_command(const Tools&, const std::string&, const std::string& executable,
                      const std::string& flag) {
  return Launch{executable, {flag}};
}

std::optional<std::string> user_temp_dir() {
  // Only the effective user id goes into the name, so uid 1000 gives "/tmp/vorly-setup-1000"; the
  // folder is neither created nor inspected here.
  return "/tmp/vorly-setup-" + std::to_string(::geteuid());
}

int exchange_at(int first_folder, const char* first, int second_folder, const char* second) {
#if defined(RENAME_EXCHANGE)
  return ::renameat2(first_folder, first, second_folder, second, RENAME_EXCHANGE);
#elif defined(SYS_renameat2)
  // C libraries without the wrapper (glibc before 2.28): the kernel's call and flag directly.
  constexpr unsigned int EXCHANGE = 1U << 1;
  return static_cast<int>(
      ::syscall(SYS_renameat2, first_folder, first, second_folder, second, EXCHANGE));
#else
  (void)first_folder;
  (void)first;
  (void)second_folder;
  (void)second;
  // Reported as ENOSYS so callers treat it like a system whose kernel lacks the exchange.
  errno = ENOSYS;
  return -1;
#endif
}

std::string error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  return strerror_r(error_number, buffer, sizeof buffer);
}

int open_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

short keep_only_standard_fds(posix_spawn_file_actions_t* actions, int lowest_closed) {
  posix_spawn_file_actions_addclosefrom_np(actions, lowest_closed);
  // The close action does all the work on Linux, so no spawn flag is needed.
  return 0;
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

#else
#error "Vorly Setup builds for macOS and Linux only"
#endif

} // namespace vorly_installer::platform
