// Everything that differs between macOS and Linux, besides the socket details in net.h. No file
// outside this folder tests the operating system.
#pragma once

#include <spawn.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/tools.h"

namespace vorly_installer::platform {

// Absolute paths of the system tools the program runs.
Tools default_tools();

// The `ps -o` format that prints a process's executable as a full path: "comm=" on macOS,
// where comm is the full path; "exe=" on Linux, where comm is only the short name.
const char* ps_path_format();

// The program and arguments that launch an installed bundle with its start-at-sign-in flag:
// "open -a BUNDLE --args FLAG" on macOS; on Linux, which has no such tool, the bundle's own
// executable (`executable`, inside `bundle`) with the flag.
struct Launch {
  std::string program;
  std::vector<std::string> args;
};
Launch launch_command(const Tools& tools, const std::string& bundle, const std::string& executable,
                      const std::string& flag);

// Where the user's own temporary folder is on this system, which no other user should be able to
// enter or change: macOS reports a per-user folder; Linux has none, so it is
// "/tmp/vorly-setup-<uid>", a name in a folder everyone shares that the caller must check (and may
// find taken). None when the system reports nothing.
std::optional<std::string> user_temp_dir();

// Exchanges the entry `first` of the open folder `first_folder` and the entry `second` of
// `second_folder` in one step: each ends up at the other's place and there is no moment in which
// either name is missing. Neither entry is followed when it is a symbolic link. 0, or -1 with
// errno set (for example EINVAL, ENOSYS or ENOTSUP when the system or the file system offers no
// such exchange), in which case nothing changed.
int exchange_at(int first_folder, const char* first, int second_folder, const char* second);

// The system's message for an error number.
std::string error_text(int error_number);

// A pipe whose two ends are closed on exec (pipe2 on Linux; on macOS, which has none, pipe and
// then FD_CLOEXEC on each end). Returns 0, or -1 with errno set and nothing left open.
int open_pipe(int fds[2]);

// Makes a child started with `actions` begin with descriptors 0, 1 and 2 only, besides the
// descriptors below `lowest_closed` that earlier actions set up: nothing the program holds open
// (libcurl's internal socket pair cannot be made close-on-exec) reaches a tool. Must be the last
// action added. Returns the spawn flags the child needs for it, to be added to the attributes'.
// Linux closes from `lowest_closed` on; macOS closes every descriptor it is not told to keep.
short keep_only_standard_fds(posix_spawn_file_actions_t* actions, int lowest_closed);

// Names the calling thread for debuggers and crash reports; macOS can name no other thread.
// Linux refuses names longer than 15 bytes.
void name_this_thread(const char* name);

} // namespace vorly_installer::platform
