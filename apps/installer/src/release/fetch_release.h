// The lookup of the newest release on the release server.
#pragma once

#include <cstddef>
#include <functional>

#include "common/release.h"
#include "common/result.h"
#include "http_client.h"
#include "manifest.h"

namespace vorly_installer {

// The manifest's URL: the release server's base URL of `config`, "/", CHANNEL, "/latest.json".
std::string manifest_url(const Settings& config);

// The longest manifest body read; a longer one is no manifest.
inline constexpr std::size_t MANIFEST_MAX_BYTES = std::size_t{1024} * 1024;

// GETs the manifest of `config`'s release server through `client` as a lookup, decodes it and
// returns the PLATFORM_KEY entry as a Release. No response, no byte for the client's stall limit
// (before or after the head), or no end within the lookup limit gives Network; a final status
// outside 200 to 299, a body that fails otherwise while it is read or grows past
// MANIFEST_MAX_BYTES, a body that is no manifest, or no PLATFORM_KEY entry gives NoDownload.
// `cancelled` (when given) is asked while the request runs, its host name's lookup included, as
// often as the client's keep_going, and once more when the request has failed: a yes ends the
// lookup as Cancelled. Blocks the calling thread for the request; keeps nothing between calls.
Result<Release> fetch_release(HttpClient& client, const Settings& config,
                              const std::function<bool()>& cancelled = {});

} // namespace vorly_installer
