// Everything that differs between macOS and Linux. No other file tests the operating system.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/settings.h"

namespace vorly_installer::platform {

// Absolute paths of the system tools the program runs.
Tools default_tools();

// The `ps -o` format that prints a process's executable as a full path: "comm=" on macOS,
// where comm is the full path; "exe=" on Linux, where comm is only the short name.
const char* ps_path_format();

// The program and arguments that launch an installed bundle with its start-at-sign-in flag:
// "open -a BUNDLE --args FLAG" on macOS; on Linux, which has no such tool, the bundle's own
// executable with the flag.
struct Launch {
  std::string program;
  std::vector<std::string> args;
};
Launch launch_command(const Tools& tools, const std::string& bundle, const std::string& flag);

// The user's own temporary folder as the system reports it, if it has one.
std::optional<std::string> user_temp_dir();

// The system's message for an error number.
std::string error_text(int error_number);

// A pipe whose two ends are closed on exec (pipe2 on Linux; on macOS, which has none, pipe and
// then FD_CLOEXEC on each end). Returns 0, or -1 with errno set and nothing left open.
int open_pipe(int fds[2]);

// Names the calling thread for debuggers and crash reports; macOS can name no other thread.
// Linux refuses names longer than 15 bytes.
void name_this_thread(const char* name);

} // namespace vorly_installer::platform
