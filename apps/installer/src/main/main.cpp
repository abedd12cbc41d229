// Vorly Setup's entry point: builds the window shell around the installer's state and commands,
// and hands the main thread to the shell's event loop, which ends the process.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include "common/install_error.h"
#include "common/settings.h"
#include "config/build_context.h"
#include "config/page_assets.h"
#include "main/dispatcher.h"
#include "main/installer.h"
#include "platform/platform.h"
#include "setup/ending_signals.h"
#include "vshell/window_app.h"

namespace {

// A write to a closed pipe must come back as an error, not end the process; TERM, INT and HUP
// wait for a running installation step; and a standard stream that was closed at start must not
// be reused by the first file the program opens.
void prepare_process() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  vorly_installer::defer_ending_signals_during_steps();
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened == -1) std::_Exit(101);
      if (opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

struct ContextJob {
  vshell::PageAssets page;
  std::optional<vshell::Context> context;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  vorly_installer::platform::name_this_thread("context");
  try {
    job->context = vorly_installer::build_context(job->page);
  } catch (const std::exception& e) {
    vshell::report_fatal(e.what());
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
vshell::Context build_context_on_thread(vshell::PageAssets page) {
  constexpr std::size_t STACK_SIZE = std::size_t{8} * 1024 * 1024;
  ContextJob job{page, std::nullopt};
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) error = pthread_attr_setstacksize(&attributes, STACK_SIZE);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    vshell::fatal("unable to create thread with 8MiB stack: " +
                  vorly_installer::io_error_description(error));
  pthread_join(thread, nullptr);
  if (!job.context) vshell::fatal("failed to create the built-in application context");
  return std::move(*job.context);
}

} // namespace

int main() {
  prepare_process();

  vshell::WindowBuilder builder;
  builder.manage(std::make_shared<vorly_installer::Installer>(vorly_installer::build_settings()));
  builder.invoke_handler(vorly_installer::dispatch_command);

  vshell::Context context = build_context_on_thread(
      vshell::PageAssets{vorly_installer::PAGE_ASSETS, vorly_installer::SCRIPT_HASHES,
                         vorly_installer::HTML_SCRIPT_HASHES});

  std::string error;
  std::unique_ptr<vshell::WindowApp> app =
      vshell::WindowApp::build(builder, std::move(context), error);
  if (!app) {
    (void)std::fprintf(stderr, "Vorly Setup could not open its window: %s\n", error.c_str());
    return 0;
  }
  app->run();
}
