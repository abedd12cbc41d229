// Streaming a GET response body to the caller, for the release archive.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http_client.h"

namespace vorly_installer {

// How a download ended.
enum class DownloadEnd {
  Complete,   // the whole body was handed to on_chunk
  NoResponse, // no final response head (see Exchange::NoResponse), or no byte came for the
              // client's stall limit before it; no hook but should_stop was called
  BadStatus,  // the final status lies outside 200 to 299; the body was not read, no hook called
  BodyError,  // after on_response: the connection broke, the body ended before its announced
              // length, the chunked encoding was malformed, or no byte came for the client's
              // stall limit
  Stopped,    // a hook asked to stop; the rest of the body is not read
};

// What the caller does with the response. Every hook is called on the thread that called
// stream_get, before it returns; none is called after a hook has asked to stop.
struct DownloadHooks {
  // Called once, when the final response's head has arrived with a 2xx status, before any body
  // data (also when the body is empty or does not come at all). `total` is the exact body length
  // that the response announces (its Content-Length), or none (chunked, or read until close).
  // Returning false stops the download.
  std::function<bool(std::optional<std::uint64_t> total)> on_response;
  // Each piece of the body as received, never empty; the view is valid only during the call and
  // points into libcurl's own buffer. Returning false stops the download at once.
  std::function<bool(std::string_view chunk)> on_chunk;
  // Polled from the start of the request, also while its head has not come: at least about once
  // a second while no data arrives, and between pieces. Returning true stops the download. May
  // be empty.
  std::function<bool()> should_stop;
};

// GETs `url` through `client` as a download, with no limit on its whole length (redirects
// followed as the client does), and streams the final response's body through `hooks`. Blocks the
// calling thread until the download ends. An exception thrown by a hook (say, std::bad_alloc while
// keeping the body) ends the download and propagates from here; the client stays usable.
DownloadEnd stream_get(HttpClient& client, const std::string& url, const DownloadHooks& hooks);

} // namespace vorly_installer
