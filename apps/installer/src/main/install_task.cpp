// The body of one install: release, download with progress and cancel, signature check, archive
// file, installation step, final event.
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "common/install_error.h"
#include "common/progress.h"
#include "common/result.h"
#include "main/progress_events.h"
#include "release/archive_download.h"
#include "release/archive_file.h"
#include "release/fetch_release.h"
#include "release/http_client.h"
#include "release/signature.h"
#include "release/temporary_folder.h"
#include "setup/ending_signals.h"
#include "tasks.h"
#include "vshell/runtime.h"

namespace vorly_installer {
namespace {

bool cancel_requested(const CancelFlag& cancel) { return cancel->load(); }

// Hands the archive file to the installation step and waits for its result.
Status install_archive(const std::string& archive, StepContext step) {
  vshell::Job<Status> job;
  try {
    job = spawn_install_step(archive, std::move(step));
  } catch (const std::system_error& failure) {
    // No thread could be had for the job: nothing was unpacked, the file stays.
    return InstallError::stopped(io_error_description(failure.code().value()));
  }
  return finish_install_step(std::move(job), archive);
}

Status run_install(const vshell::AppHandle& app, const Installer& installer,
                   std::optional<Release> given, const CancelFlag& cancel, StepContext step) {
  const Settings& config = installer.settings();
  std::optional<HttpClient> client(http_client(client_setup(config)));
  Release release;
  if (given) {
    release = std::move(*given);
  } else {
    Result<Release> found =
        fetch_release(*client, config, [&cancel] { return cancel_requested(cancel); });
    if (!found) return found.take_error();
    release = std::move(found.value());
  }

  Result<DownloadedArchive> archive = download_archive(
      *client, release.url, [&cancel] { return cancel_requested(cancel); },
      [&app](std::uint64_t received, std::optional<std::uint64_t> total) {
        emit_progress(app, InstallProgress::download(received, total));
      });
  // The client's work is done: its connection and libcurl's own descriptors go before the
  // installation step starts tar, pgrep, ps and kill.
  client.reset();
  if (!archive) return archive.take_error();
  std::string& bytes = archive.value().bytes;

  emit_progress(app, InstallProgress::check());
  if (!signature_matches(bytes, release.signature, config.signing_public_key,
                         &archive.value().hash))
    return InstallError::bad_signature();
  if (cancel_requested(cancel)) return InstallError::cancelled();

  // Held until the archive file in it has been deleted: a folder made for this install alone
  // goes with it.
  TemporaryFolder folder;
  std::string path = archive_path(folder, release.version);
  Status saved = save_archive(path, bytes);
  // The archive's bytes are not kept in memory while the installation step runs.
  std::string().swap(bytes);
  if (!saved) return saved;
  return install_archive(path, std::move(step));
}

InstallProgress final_event(const Status& outcome) {
  if (outcome) return InstallProgress::done();
  if (outcome.error().kind == ErrorKind::Cancelled) return InstallProgress::cancelled();
  return InstallProgress::failed(user_message(outcome.error()));
}

} // namespace

vshell::Job<Status> spawn_install_step(std::string archive, StepContext context) {
  return vshell::spawn_blocking<Status>(
      [archive = std::move(archive), context = std::move(context)] {
        StepInProgress step;
        return install_app(archive, context);
      });
}

Status finish_install_step(vshell::Job<Status> job, const std::string& archive) {
  Status result = success();
  try {
    result = job.get();
  } catch (const vshell::JobFailed& failure) {
    return InstallError::stopped(failure.what());
  }
  ::unlink(archive.c_str());
  return result;
}

void install_task(const vshell::AppHandle& app, const Installer& installer,
                  std::optional<Release> release, const CancelFlag& cancel, bool desktop_shortcut) {
  Status outcome = success();
  try {
    outcome = run_install(app, installer, std::move(release), cancel,
                          StepContext{installer.settings(), progress_to_page(app),
                                      installer.file_moves(), desktop_shortcut});
  } catch (const std::exception& failure) {
    // An end the task cannot recover from (no HTTP client could be made, no memory) still
    // reaches the page, and a later install can start.
    outcome = InstallError::stopped(failure.what());
  }
  InstallProgress last = final_event(outcome);
  if (auto managed = app.state<Installer>()) managed->installing.exchange(false);
  emit_progress(app, last);
}

} // namespace vorly_installer
