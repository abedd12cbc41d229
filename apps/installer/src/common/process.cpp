/*
 * Starts child programs with posix_spawn and the current environment. run_child records file
 * actions in order: /dev/null redirections, an optional standard-output pipe, a working folder and
 * a descriptor handed as 3. It then asks the platform layer to close the rest, spawns, drains the
 * pipe, and waits for the exit status. start_detached uses only the close step and returns without
 * waiting. SpawnActions and SpawnAttributes own the spawn structures and destroy them at scope
 * end.
 */
#include "process.h"

#include "platform/platform.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

extern char** environ;

namespace vorly_installer {
namespace {

class SpawnActions {
public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
  // `extra_flags`: what platform::keep_only_standard_fds asked for.
  explicit SpawnAttributes(short extra_flags) {
    posix_spawnattr_init(&attributes_);
    // The program ignores SIGPIPE; its children get the default back.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    // The installation step's thread blocks the signals that end the program; its children
    // must not inherit that.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(
        &attributes_,
        static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extra_flags));
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

private:
  posix_spawnattr_t attributes_;
};

// The pointers point into `path` and `args`, so those strings must outlive the spawn. argv[0] is
// the path, and the list ends with nullptr.
std::vector<char*> argv_of(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

void redirect_to_null(SpawnActions& actions, int fd, int flags) {
  posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", flags, 0);
}

} // namespace

ChildRun run_child(const std::string& path, const std::vector<std::string>& args, Stdio in,
                   Stdio out, Stdio err, int handed_fd, int working_folder) {
  ChildRun run;
  SpawnActions actions;
  UniqueFd read_end, write_end;
  if (out == Stdio::Capture) {
    int fds[2];
    // A pipe failure stops the run before anything is spawned, with errno kept as start_error.
    if (platform::open_pipe(fds) != 0) {
      run.start_error = errno;
      return run;
    }
    read_end = UniqueFd(fds[0]);
    write_end = UniqueFd(fds[1]);
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
  } else if (out == Stdio::Null) {
    redirect_to_null(actions, STDOUT_FILENO, O_WRONLY);
  }
  if (in != Stdio::Inherit) redirect_to_null(actions, STDIN_FILENO, O_RDONLY);
  // A captured standard error also goes to /dev/null, because only standard output gets a pipe.
  if (err == Stdio::Null || err == Stdio::Capture)
    redirect_to_null(actions, STDERR_FILENO, O_WRONLY);
  // Before the handed descriptor takes its number, which may be the folder's, and before the
  // descriptors are closed. A child that cannot be sent there is not started at all.
  if (working_folder >= 0) {
    // This call returns its error number directly instead of setting errno, and that number is
    // kept as start_error.
    if (int error = posix_spawn_file_actions_addfchdir_np(actions.get(), working_folder)) {
      run.start_error = error;
      return run;
    }
  }
  if (handed_fd >= 0) posix_spawn_file_actions_adddup2(actions.get(), handed_fd, HANDED_FD);
  // The number given is 4 when a descriptor is handed as 3, and 3 otherwise, matching the
  // descriptors the child keeps. The flags it returns are added to the attributes.
  SpawnAttributes attributes(
      platform::keep_only_standard_fds(actions.get(), handed_fd >= 0 ? HANDED_FD + 1 : HANDED_FD));

  std::vector<char*> argv = argv_of(path, args);
  pid_t pid = 0;
  int status =
      posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (status != 0) {
    run.start_error = status;
    return run;
  }
  // The parent's write end must close before reading; while it stays open, the read loop would
  // never see end-of-file. When output is not captured, it is already empty.
  write_end.reset();
  if (out == Stdio::Capture) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
      if (n > 0) {
        run.output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
  }
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  run.exited = WIFEXITED(wait_status);
  // A child ended by a signal reports exited false and exit code -1.
  run.exit_code = run.exited ? WEXITSTATUS(wait_status) : -1;
  return run;
}

int start_detached(const std::string& path, const std::vector<std::string>& args) {
  SpawnActions actions;
  SpawnAttributes attributes(platform::keep_only_standard_fds(actions.get(), HANDED_FD));
  std::vector<char*> argv = argv_of(path, args);
  pid_t pid = 0;
  // Returns posix_spawn's error number; the child is not waited for here.
  return posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
}

} // namespace vorly_installer
