// Finding and stopping the running copies of the installed desktop application before its
// bundle is replaced. Everything here blocks the calling thread (child processes, sleeps); it
// runs on the installation step's own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/progress.h"
#include "common/result.h"
#include "common/settings.h"

namespace vorly_installer {

inline constexpr int QUIT_WAIT_SECS = 10;
inline constexpr int TERM_WAIT_SECS = 3;
inline constexpr int KILL_WAIT_SECS = 2;
inline constexpr int PROBE_INTERVAL_MS = 200;

using Pid = std::uint32_t;

// Stops every process whose executable is `executable`: sends the "closing" progress step when
// there is one, asks it to quit over the quit channel and waits QUIT_WAIT_SECS when it said yes,
// then TERM and a TERM_WAIT_SECS wait, then KILL and a KILL_WAIT_SECS wait, each only to the
// copies found at first that are still alive and that ps, asked again just before the signal,
// still lists as running `executable`. Success when a fresh search finds no copy, otherwise
// StillOpen (also for a copy started meanwhile).
Status stop_running_copies(const ProgressSink& progress, const std::string& executable,
                           const Settings& config);

// The processes named like the last component of `executable` (pgrep -x) whose executable path,
// as ps prints it, has the same normal form as `executable`, either side taken as given or with
// its symbolic links resolved (see command_path_forms); in pgrep's order. Empty when there are
// none, when the path does not end in a plain name, or when pgrep cannot be started.
std::vector<Pid> running_pids(const std::string& executable, const Settings& config);

// Probes the listed processes every PROBE_INTERVAL_MS (kill -0) until all have gone or `seconds`
// have passed on the monotonic clock; returns those still alive at the last probe, in order.
// An empty list returns at once; a non-empty one is slept on before the first probe.
std::vector<Pid> wait_for_exit(std::vector<Pid> pids, int seconds, const Settings& config);

// Runs the kill tool with `signal` ("-0", "-TERM" or "-KILL") and `pid`; its standard input and
// output are the program's own, its standard error is discarded. True when it exited with 0.
bool send_signal(Pid pid, const std::string& signal, const Settings& config);

} // namespace vorly_installer
