#include "running_copies.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

#include "command_path.h"
#include "common/decimal.h"
#include "common/process.h"
#include "common/progress.h"
#include "common/text_lines.h"
#include "common/unicode_text.h"
#include "platform/platform.h"
#include "quit_channel.h"

namespace vorly_installer {
namespace {

using Clock = std::chrono::steady_clock;

// The last component of `path` when it is a plain name ("." components and trailing slashes
// are passed over, as path parsing does; ".." or nothing at all is not a name).
std::optional<std::string> process_name(std::string_view path) {
  std::string_view last;
  bool any = false;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    at = end + 1;
  }
  if (!any || last == "..") return std::nullopt;
  return std::string(last);
}

// Decimal digits with an optional leading "+", at most 4294967295.
std::optional<Pid> parse_pid(std::string_view text) {
  std::optional<std::uint64_t> value = parse_decimal(text, 0xFFFFFFFFu);
  if (!value) return std::nullopt;
  return static_cast<Pid>(*value);
}

// Sleeps `duration` in full: a sleep cut short by a signal goes on for the time that is left.
void sleep_for(std::chrono::milliseconds duration) {
  timespec left{static_cast<time_t>(duration.count() / 1000),
                static_cast<long>(duration.count() % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Whether ps lists `pid` as running the executable whose normal forms are `forms`.
bool runs_executable(Pid pid, const std::vector<std::string>& forms, const Settings& config) {
  ChildRun query =
      run_child(config.tools.ps, {"-o", platform::ps_path_format(), "-p", std::to_string(pid)},
                Stdio::Null, Stdio::Capture, Stdio::Null);
  if (!query.started()) return false;
  std::string path_text = decode_utf8_lossy(query.output);
  std::string_view path = trim_white_space(path_text);
  if (path.empty()) return false;
  return lists_executable(path, forms);
}

// Sends `signal` to each listed process that still runs the executable at that moment and keeps
// only those. Seconds pass between the search and the signals: a copy may have ended and its
// identifier gone to another program, which must never be signalled.
std::vector<Pid> signal_copies(const std::vector<Pid>& pids, const char* signal,
                               const std::vector<std::string>& forms, const Settings& config) {
  std::vector<Pid> copies;
  for (Pid pid : pids) {
    if (!runs_executable(pid, forms, config)) continue;
    send_signal(pid, signal, config);
    copies.push_back(pid);
  }
  return copies;
}

} // namespace

std::vector<Pid> running_pids(const std::string& executable, const Settings& config) {
  std::optional<std::string> name = process_name(executable);
  if (!name) return {};
  ChildRun search =
      run_child(config.tools.pgrep, {"-x", *name}, Stdio::Null, Stdio::Capture, Stdio::Null);
  if (!search.started()) return {};
  const std::vector<std::string> forms = command_path_forms(executable);
  std::vector<Pid> copies;
  std::string listing = decode_utf8_lossy(search.output);
  for (std::string_view line : split_lines(listing)) {
    std::optional<Pid> pid = parse_pid(trim_white_space(line));
    if (pid && runs_executable(*pid, forms, config)) copies.push_back(*pid);
  }
  return copies;
}

std::vector<Pid> wait_for_exit(std::vector<Pid> pids, int seconds, const Settings& config) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (pids.empty() || Clock::now() >= deadline) return pids;
    sleep_for(std::chrono::milliseconds(PROBE_INTERVAL_MS));
    std::vector<Pid> alive;
    for (Pid pid : pids)
      if (send_signal(pid, "-0", config)) alive.push_back(pid);
    pids = std::move(alive);
  }
}

bool send_signal(Pid pid, const std::string& signal, const Settings& config) {
  return run_child(config.tools.kill, {signal, std::to_string(pid)}, Stdio::Inherit, Stdio::Inherit,
                   Stdio::Null)
      .succeeded();
}

Status stop_running_copies(const ProgressSink& progress, const std::string& executable,
                           const Settings& config) {
  std::vector<Pid> copies = running_pids(executable, config);
  if (copies.empty()) return success();
  progress(InstallProgress::closing());
  const std::vector<std::string> forms = command_path_forms(executable);
  if (request_quit(config)) copies = wait_for_exit(std::move(copies), QUIT_WAIT_SECS, config);
  copies = signal_copies(copies, "-TERM", forms, config);
  copies = wait_for_exit(std::move(copies), TERM_WAIT_SECS, config);
  copies = signal_copies(copies, "-KILL", forms, config);
  wait_for_exit(std::move(copies), KILL_WAIT_SECS, config);
  if (!running_pids(executable, config).empty()) return InstallError::still_open();
  return success();
}

} // namespace vorly_installer
