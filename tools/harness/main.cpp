// vorly-setup-harness: the program's real commands, tasks and installation step behind the
// headless shell, driven by JSON lines. A test and benchmark tool.
//
//   stdin:  {"id":N,"cmd":"start_install","args":{"desktopShortcut":true}}
//           (args: an object is the call's JSON arguments, a string is passed as raw bytes,
//            left out means an empty object)
//   stdout: {"id":N,"resolve":VALUE} / {"id":N,"reject":VALUE}
//           {"event":"install-progress","payload":PAYLOAD}
//           {"exit":CODE}, after which the harness exits with CODE
//   --stall-seconds N: a request ends after N seconds without a byte (60 unless given), and the
//                      manifest request and the size probe after a fixed multiple of N in all
// At the end of input it waits until no task or job runs, then exits 0.
//
// Test seams for the moves of the installation step's swap:
//   --hold-after-moves N  once N moves of the swap have been made (0: before the first), writes
//                         {"held":N} and stops the whole harness with SIGSTOP, so that a test
//                         can signal it at that exact moment and let it go on with SIGCONT
//   --refuse-exchange     the one-step exchange fails with EINVAL, as on systems without one,
//                         so the swap takes its two renames
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/decimal.h"
#include "common/settings.h"
#include "main/dispatcher.h"
#include "main/installer.h"
#include "setup/bundle_swap.h"
#include "setup/ending_signals.h"
#include "vshell/headless.h"
#include "vshell/runtime.h"

namespace {

std::mutex output_mutex;

void write_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  (void)std::fwrite(line.data(), 1, line.size(), stdout);
  (void)std::fputc('\n', stdout);
  (void)std::fflush(stdout);
}

[[noreturn]] void usage() {
  (void)std::fputs(
      "usage: vorly-setup-harness [--release-base-url URL] [--public-key BASE64]\n"
      "                           [--system-applications DIR] [--desktop-bundle-id ID]\n"
      "                           [--stall-seconds N]\n"
      "                           [--hold-after-moves N] [--refuse-exchange]\n",
      stderr);
  std::exit(2); // NOLINT(concurrency-mt-unsafe): the flags are read before any thread starts
}

// A whole number from 0 to `limit`, written as the other flags' numbers are; a typo is refused.
int whole_number(const std::string& value, std::uint64_t limit) {
  std::optional<std::uint64_t> number = vorly_installer::parse_decimal(value, limit);
  if (!number) usage();
  return static_cast<int>(*number);
}

// A whole number of seconds, at least 1 and at most a day.
std::chrono::seconds seconds(const std::string& value) {
  int number = whole_number(value, 86400);
  if (number == 0) usage();
  return std::chrono::seconds(number);
}

struct SwapSeams {
  int hold_after_moves = -1; // none
  bool refuse_exchange = false;
};

vorly_installer::Settings parse_flags(int argc, char** argv, SwapSeams& seams) {
  vorly_installer::Settings config = vorly_installer::build_settings();
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (flag == "--refuse-exchange") {
      seams.refuse_exchange = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    std::string value = argv[++i];
    if (flag == "--release-base-url")
      config.release_base_url = value;
    else if (flag == "--public-key")
      config.signing_public_key = value;
    else if (flag == "--system-applications")
      config.system_applications_dir = value;
    else if (flag == "--desktop-bundle-id")
      config.desktop_bundle_id = value;
    else if (flag == "--stall-seconds")
      config.stall_limit = seconds(value);
    else if (flag == "--hold-after-moves")
      seams.hold_after_moves = whole_number(value, 3); // the swap makes at most three
    else
      usage();
  }
  return config;
}

// The system's moves, counted, with the seams applied. Only the step's thread calls them.
vorly_installer::FileMoves seamed_moves(const SwapSeams& seams) {
  using vorly_installer::MoveFunction;
  struct Count {
    int done = 0;
    bool held = false;
  };
  auto count = std::make_shared<Count>();
  auto hold_here = [count, after = seams.hold_after_moves] {
    if (count->held || count->done != after) return;
    count->held = true;
    write_line("{\"held\":" + std::to_string(after) + "}");
    (void)::raise(SIGSTOP);
  };
  auto counted = [count, hold_here](MoveFunction move) {
    return [count, hold_here, move = std::move(move)](int from_folder, const char* from,
                                                      int to_folder, const char* to) {
      hold_here();
      int result = move(from_folder, from, to_folder, to);
      if (result == 0) {
        ++count->done;
        hold_here();
      }
      return result;
    };
  };
  vorly_installer::FileMoves system = vorly_installer::system_file_moves();
  MoveFunction exchange = system.exchange;
  if (seams.refuse_exchange) {
    exchange = [](int, const char*, int, const char*) {
      errno = EINVAL;
      return -1;
    };
  }
  return {counted(system.rename), counted(exchange)};
}

} // namespace

int main(int argc, char** argv) {
  vorly_installer::defer_ending_signals_during_steps();
  SwapSeams seams;
  vorly_installer::Settings config = parse_flags(argc, argv, seams);
  vorly_installer::FileMoves moves = seams.hold_after_moves >= 0 || seams.refuse_exchange
                                         ? seamed_moves(seams)
                                         : vorly_installer::system_file_moves();

  std::atomic<int> exit_code{-1};
  vshell::Builder builder;
  builder.manage(std::make_shared<vorly_installer::Installer>(std::move(config), std::move(moves)));
  builder.invoke_handler(vorly_installer::dispatch_command);
  vshell::HeadlessApp app(builder,
                          {[](std::string_view event, const std::string& payload) {
                             write_line("{\"event\":" + vshell::Json(std::string(event)).dump() +
                                        ",\"payload\":" + payload + "}");
                           },
                           [&exit_code](int code) { exit_code.store(code); }});

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    vshell::Json request = vshell::Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") ||
        !request["cmd"].is_string()) {
      (void)std::fprintf(stderr, "harness: ignoring a line that is not a command object\n");
      continue;
    }
    std::string id = request.contains("id") ? request["id"].dump() : "null";
    vshell::Args args = vshell::Json::object();
    if (auto found = request.find("args"); found != request.end()) {
      if (found->is_string())
        args = vshell::RawBytes{found->get<std::string>()};
      else
        args = *found;
    }
    app.invoke(request["cmd"].get<std::string>(), std::move(args),
               [id](bool ok, const std::string& json_text) {
                 std::string reply = "{\"id\":" + id;
                 reply += ok ? ",\"resolve\":" : ",\"reject\":";
                 reply += json_text;
                 reply += '}';
                 write_line(reply);
               });
    if (int code = exit_code.load(); code >= 0) {
      // The installed copy must never be left parked half-way, so a running installation step
      // is waited for; download tasks are not.
      vshell::wait_blocking_idle();
      write_line("{\"exit\":" + std::to_string(code) + "}");
      std::_Exit(code);
    }
  }
  vshell::wait_idle();
  (void)std::fflush(stdout);
  std::_Exit(0);
}
