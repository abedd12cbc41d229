// Child processes started by absolute path, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace vorly_installer {

enum class Stdio { Inherit, Null, Capture };

struct ChildRun {
  int start_error = 0; // errno when the child could not be started, else 0
  bool exited = false; // ended by a normal exit (not a signal)
  int exit_code = -1;  // valid when exited
  std::string output;  // standard output when captured

  bool started() const { return start_error == 0; }
  bool succeeded() const { return started() && exited && exit_code == 0; }
};

// The descriptor a child gets as 3 when it is handed one (see run_child).
inline constexpr int HANDED_FD = 3;

// Starts `path` with `args` (argv[1..]) and waits for it. Standard input is always empty
// (/dev/null) unless `in` is Inherit; only standard output can be captured. The child starts
// with descriptors 0, 1 and 2 only, and with `handed_fd` as HANDED_FD when it is not -1 (a lock
// that must stay held for as long as the child runs). With `working_folder` (an open folder) the
// child starts in that very folder, whatever its name has become, instead of the program's own.
ChildRun run_child(const std::string& path, const std::vector<std::string>& args, Stdio in,
                   Stdio out, Stdio err, int handed_fd = -1, int working_folder = -1);

// Starts `path` with `args` with the program's own standard streams and nothing else open, and
// does not wait for it. Returns 0 when it started, else errno.
int start_detached(const std::string& path, const std::vector<std::string>& args);

} // namespace vorly_installer
