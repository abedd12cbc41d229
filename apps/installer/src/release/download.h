// Streaming a GET response body to the caller, for the release archive.
#pragma once

#include <chrono>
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
  NoResponse, // no final response head (see Exchange::NoResponse); no hook was called
  BadStatus,  // the final status lies outside 200 to 299; the body was not read, no hook called
  BodyError,  // after on_response: the connection broke, the body ended before its announced
              // length, the chunked encoding was malformed, or no body data came for stall_limit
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
  // Polled after on_response while the body is being received: at least about once a second
  // while no data arrives, and between pieces. Returning true stops the download. May be empty.
  std::function<bool()> should_stop;
  // A body that receives no data for this long after the head or after its last piece fails
  // with BodyError. Checked at the times should_stop is polled (empty or not), so it acts within
  // about a second of passing.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
};

// GETs `url` through `client` (redirects followed as the client does) and streams the final
// response's body through `hooks`. Blocks the calling thread until the download ends. An
// exception thrown by a hook (say, std::bad_alloc while keeping the body) ends the download and
// propagates from here; the client stays usable.
DownloadEnd stream_get(HttpClient& client, const std::string& url, const DownloadHooks& hooks);

} // namespace vorly_installer
