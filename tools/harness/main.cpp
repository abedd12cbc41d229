// vorly-setup-harness: the program's real commands, tasks and installation step behind the
// headless shell, driven by JSON lines. A test and benchmark tool.
//
//   stdin:  {"id":N,"cmd":"start_install","args":{"desktopShortcut":true}}
//           (args: an object is the call's JSON arguments, a string is passed as raw bytes,
//            left out means an empty object)
//   stdout: {"id":N,"resolve":VALUE} / {"id":N,"reject":VALUE}
//           {"event":"install-progress","payload":PAYLOAD}
//           {"exit":CODE}, after which the harness exits with CODE
// At the end of input it waits until no task or job runs, then exits 0.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "main/dispatcher.h"
#include "main/installer.h"
#include "setup/ending_signals.h"
#include "vshell/headless.h"
#include "vshell/runtime.h"

namespace {

std::mutex output_mutex;

void write_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void usage() {
  std::fputs("usage: vorly-setup-harness [--release-base-url URL] [--public-key BASE64]\n"
             "                           [--system-applications DIR] [--desktop-bundle-id ID]\n",
             stderr);
  std::exit(2);
}

vorly_installer::Settings parse_flags(int argc, char** argv) {
  vorly_installer::Settings config = vorly_installer::build_settings();
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (i + 1 >= argc) usage();
    std::string value = argv[++i];
    if (flag == "--release-base-url") config.release_base_url = value;
    else if (flag == "--public-key") config.signing_public_key = value;
    else if (flag == "--system-applications") config.system_applications_dir = value;
    else if (flag == "--desktop-bundle-id") config.desktop_bundle_id = value;
    else usage();
  }
  return config;
}

} // namespace

int main(int argc, char** argv) {
  vorly_installer::defer_ending_signals_during_steps();
  vorly_installer::set_settings(parse_flags(argc, argv));

  std::atomic<int> exit_code{-1};
  vshell::Builder builder;
  builder.manage(std::make_shared<vorly_installer::Installer>());
  builder.invoke_handler(vorly_installer::dispatch_command);
  vshell::HeadlessApp app(
      builder, {[](std::string_view event, const std::string& payload) {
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
      std::fprintf(stderr, "harness: ignoring a line that is not a command object\n");
      continue;
    }
    std::string id = request.contains("id") ? request["id"].dump() : "null";
    vshell::Args args = vshell::Json::object();
    if (auto found = request.find("args"); found != request.end()) {
      if (found->is_string()) args = vshell::RawBytes{found->get<std::string>()};
      else args = *found;
    }
    app.invoke(request["cmd"].get<std::string>(), std::move(args),
               [id](bool ok, const std::string& json_text) {
                 write_line("{\"id\":" + id + (ok ? ",\"resolve\":" : ",\"reject\":") + json_text +
                            "}");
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
  std::fflush(stdout);
  std::_Exit(0);
}
