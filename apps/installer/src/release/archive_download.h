// Receiving the release archive into memory: hashed while it arrives, progress reported at a
// bounded rate, stopped on a cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "http_client.h"
#include "signature.h"

namespace vorly_installer {

struct DownloadedArchive {
  std::string bytes;
  // Hashed while the pieces arrive, so the check need not read the whole archive again.
  DataHash hash;
};

// Told `received` bytes of `total` (none when the response announces no length): first 0 once the
// response has come, then as DownloadReports allows.
using DownloadProgress =
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// GETs the archive at `url` through `client` into memory. `cancelled` is asked from the start of
// the request, while the head or the next piece is awaited and as each piece arrives; `progress`
// hears how far it got. Both are called on the calling thread, which this blocks. Returns the
// bytes and their hash, or: Network (no response, a body that breaks off or stalls), NoDownload
// (a status outside 200 to 299), Cancelled, or Stopped with the description of ENOMEM when the
// announced size or the body cannot be held in memory.
Result<DownloadedArchive> download_archive(HttpClient& client, const std::string& url,
                                           const std::function<bool()>& cancelled,
                                           const DownloadProgress& progress);

} // namespace vorly_installer
