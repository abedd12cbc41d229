// The body of one install: release, download with progress and cancel, signature check, archive
// file, installation step, final event.
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/install_error.h"
#include "common/progress.h"
#include "common/result.h"
#include "main/archive_hasher.h"
#include "main/download_reports.h"
#include "main/install_handoff.h"
#include "release/archive_file.h"
#include "release/download.h"
#include "release/fetch_release.h"
#include "release/http_client.h"
#include "release/signature.h"
#include "setup/install_step.h"
#include "tasks.h"
#include "vshell/runtime.h"

namespace vorly_installer {
namespace {

bool cancel_requested(const CancelFlag& cancel) { return cancel->load(); }

struct DownloadedArchive {
  std::string bytes;
  // Hashed while the pieces arrive, so the check need not read the whole archive again.
  DataHash hash;
};

// Receives the archive into memory, reporting progress and watching the cancel flag.
Result<DownloadedArchive> download_archive(const vshell::AppHandle& app, HttpClient& client,
                                           const std::string& url, const CancelFlag& cancel) {
  std::string buffer;
  // With a known size the buffer never moves, so it can be hashed behind the receiving on a
  // thread of its own; otherwise each piece is hashed as it comes.
  std::optional<ArchiveHasher> background;
  DataHasher inline_hasher;
  std::optional<DownloadReports> reports;
  bool cancelled = false;
  bool out_of_memory = false;

  auto report = [&](std::uint64_t received) {
    if (reports->due(received, DownloadReports::Clock::now()))
      emit_progress(app, InstallProgress::download(received, reports->total()));
  };

  DownloadHooks hooks;
  hooks.on_response = [&](std::optional<std::uint64_t> total) {
    reports.emplace(total);
    if (total) {
      // A size that cannot be held in memory ends the install instead of the process.
      try {
        if (*total > buffer.max_size()) throw std::length_error("announced size");
        buffer.reserve(static_cast<std::size_t>(*total));
      } catch (const std::exception&) {
        out_of_memory = true;
        return false;
      }
      background.emplace(buffer.data());
    }
    report(0);
    return true;
  };
  hooks.on_chunk = [&](std::string_view chunk) {
    if (cancel_requested(cancel)) {
      cancelled = true;
      return false;
    }
    // The client never hands over more than the announced length; were it to, the buffer
    // would move under the hashing thread.
    if (background && chunk.size() > buffer.capacity() - buffer.size()) return false;
    try {
      buffer.append(chunk);
    } catch (const std::exception&) {
      out_of_memory = true;
      return false;
    }
    if (background)
      background->received(buffer.size());
    else
      inline_hasher.update(chunk);
    report(buffer.size());
    return true;
  };
  // A cancel is also noticed while the head or the next piece is awaited, not only when a piece
  // arrives.
  hooks.should_stop = [&] {
    if (!cancel_requested(cancel)) return false;
    cancelled = true;
    return true;
  };

  switch (stream_get(client, url, hooks)) {
  case DownloadEnd::Complete: {
    DataHash hash = background ? background->finish() : inline_hasher.finish();
    return DownloadedArchive{std::move(buffer), hash};
  }
  case DownloadEnd::NoResponse: return InstallError::network();
  case DownloadEnd::BadStatus: return InstallError::no_download();
  case DownloadEnd::BodyError: return InstallError::network();
  case DownloadEnd::Stopped: break;
  }
  if (out_of_memory) return InstallError::stopped(io_error_description(ENOMEM));
  if (cancelled) return InstallError::cancelled();
  return InstallError::network();
}

// Hands the archive file to the installation step and waits for its result.
Status install_archive(const vshell::AppHandle& app, const std::string& archive,
                       bool desktop_shortcut) {
  vshell::Job<Status> job;
  try {
    job = spawn_install_step(app, archive, desktop_shortcut);
  } catch (const std::system_error& failure) {
    // No thread could be had for the job: nothing was unpacked, the file stays.
    return InstallError::stopped(io_error_description(failure.code().value()));
  }
  return finish_install_step(std::move(job), archive);
}

Status run_install(const vshell::AppHandle& app, std::optional<Release> given,
                   const CancelFlag& cancel, bool desktop_shortcut) {
  std::optional<HttpClient> client(http_client());
  Release release;
  if (given) {
    release = std::move(*given);
  } else {
    Result<Release> found = fetch_release(*client);
    if (!found) return found.take_error();
    release = std::move(found.value());
  }

  Result<DownloadedArchive> archive = download_archive(app, *client, release.url, cancel);
  // The client's work is done: its connection and libcurl's own descriptors go before the
  // installation step starts tar, pgrep, ps and kill.
  client.reset();
  if (!archive) return archive.take_error();
  std::string& bytes = archive.value().bytes;

  emit_progress(app, InstallProgress::check());
  if (!signature_matches(bytes, release.signature, settings().signing_public_key,
                         &archive.value().hash))
    return InstallError::bad_signature();
  if (cancel_requested(cancel)) return InstallError::cancelled();

  std::string path = archive_path(release.version);
  Status saved = save_archive(path, bytes);
  // The archive's bytes are not kept in memory while the installation step runs.
  std::string().swap(bytes);
  if (!saved) return saved;
  return install_archive(app, path, desktop_shortcut);
}

InstallProgress final_event(const Status& outcome) {
  if (outcome) return InstallProgress::done();
  if (outcome.error().kind == ErrorKind::Cancelled) return InstallProgress::cancelled();
  return InstallProgress::failed(user_message(outcome.error()));
}

} // namespace

void install_task(vshell::AppHandle app, std::optional<Release> release, CancelFlag cancel,
                  bool desktop_shortcut) {
  Status outcome = success();
  try {
    outcome = run_install(app, std::move(release), cancel, desktop_shortcut);
  } catch (const std::exception& failure) {
    // An end the task cannot recover from (no HTTP client could be made, no memory) still
    // reaches the page, and a later install can start.
    outcome = InstallError::stopped(failure.what());
  }
  InstallProgress last = final_event(outcome);
  if (auto installer = app.state<Installer>()) installer->installing.exchange(false);
  emit_progress(app, std::move(last));
}

} // namespace vorly_installer
