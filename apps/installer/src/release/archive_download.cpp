#include "archive_download.h"

#include <cerrno>
#include <stdexcept>

#include "archive_hasher.h"
#include "common/install_error.h"
#include "download.h"
#include "download_reports.h"

namespace vorly_installer {

Result<DownloadedArchive> download_archive(HttpClient& client, const std::string& url,
                                           const std::function<bool()>& cancelled,
                                           const DownloadProgress& progress) {
  std::string buffer;
  // With a known size the buffer never moves, so it can be hashed behind the receiving on a
  // thread of its own; otherwise each piece is hashed as it comes.
  std::optional<ArchiveHasher> background;
  DataHasher inline_hasher;
  std::optional<DownloadReports> reports;
  bool stopped_by_cancel = false;
  bool out_of_memory = false;

  auto report = [&](std::uint64_t received) {
    if (reports->due(received, DownloadReports::Clock::now())) progress(received, reports->total());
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
    if (cancelled()) {
      stopped_by_cancel = true;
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
    if (!cancelled()) return false;
    stopped_by_cancel = true;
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
  if (stopped_by_cancel) return InstallError::cancelled();
  return InstallError::network();
}

} // namespace vorly_installer
