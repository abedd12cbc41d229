// The HTTP client every request of the installer goes through.
//
// Settings of every client: User-Agent "vorly-setup/0.1.0", a 15-second limit on setting up a
// connection (TCP and TLS), and an end to any request that receives no byte for the stall limit
// (ClientSetup), so that no request waits for ever; a lookup also ends after a limit on its whole
// length, so that one trickling in cannot hold its caller either (RequestKind); Accept "*/*" and no
// Accept-Encoding, so bodies arrive exactly as sent; HTTP/1.1; idle connections kept for the
// client's later requests. Redirects (301, 302, 303, 307 and 308 with a Location) are followed, at
// most 10 in a row, and the method never changes on the way: a HEAD stays a HEAD, a GET stays a
// GET. Only http and https URLs are requested, for the first request and for every redirect, and a
// redirect from https to http is refused. TLS certificates are checked against the root
// certificates built into the program and the host name; no trust store of the machine is read.
// Proxies come from the environment only: http_proxy/HTTP_PROXY for http URLs, https_proxy/
// HTTPS_PROXY for https URLs, then all_proxy/ALL_PROXY, with no_proxy/NO_PROXY as the exceptions
// (for each, the lower-case name first, then the upper-case one; an empty value counts as unset).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/settings.h"

namespace vorly_installer {

inline constexpr const char* USER_AGENT = "vorly-setup/0.1.0";
inline constexpr int MAX_REDIRECTS = 10;

// The head of the final response of a request (the one after all redirects).
struct ResponseHead {
  long status = 0;
  // The value of the first Content-Length header exactly as received (without the line end), or
  // none when the response has no such header.
  std::optional<std::string> content_length;
  // The body length that the response announces and that the client holds the body to: its
  // Content-Length, when it has a valid one and no Transfer-Encoding; otherwise none.
  std::optional<std::uint64_t> announced_length;
};

// What the caller of HttpClient::send does with the final response. Every call comes on the
// thread that called send, before send returns.
class ResponseHandler {
public:
  virtual ~ResponseHandler() = default;
  // The final response's head is complete (interim 1xx heads and followed redirects are never
  // shown). Returning false ends the request: nothing of the body is read.
  virtual bool on_head(const ResponseHead& head) = 0;
  // One piece of the body as it was received (never empty; valid only during the call).
  // Returning false ends the request at once.
  virtual bool on_body(std::string_view) { return true; }
  // Asked while the request runs, from its start (while a host name is looked up, before the
  // head and across redirects too): at least about once a second while no data arrives, and more
  // often while it does. Returning false ends the request at once, also during a lookup of a host
  // name that never ends.
  virtual bool keep_going() { return true; }
};

// How a request ended.
enum class Exchange {
  Complete,   // the final response and its whole body were received
  NoResponse, // no final response head: bad or non-http(s) URL, a redirect from https to http,
              // proxy, name lookup, connect or TLS failure, connect time limit, more than
              // MAX_REDIRECTS redirects, or a connection that broke or sent malformed data before
              // the head was complete
  Stopped,    // the handler ended it
  BodyError,  // the body failed after the head: connection lost, shorter than announced,
              // malformed chunked encoding
  Stalled,    // no byte arrived for the client's stall limit, before or after the head, or a
              // lookup ran past its whole-request limit
};

enum class Method { Get, Head };

// A lookup ends as Stalled once it has run this many stall limits in all.
inline constexpr int LOOKUP_LIMIT_IN_STALL_LIMITS = 4;

// How long a request may run while bytes keep coming.
enum class RequestKind {
  // A small answer that its caller waits on (the manifest, the size probe): it ends as Stalled
  // LOOKUP_LIMIT_IN_STALL_LIMITS stall limits after send() was called, redirects and the lookups
  // of host names included, however long the system takes to find a name.
  Lookup,
  // As long as bytes keep coming (an archive, whose handler can stop it at any time).
  Download,
};

// What a client is built with besides the fixed settings above.
struct ClientSetup {
  // A request ends as Stalled when no byte arrives for this long, from the start of its
  // connection (the lookup of its host name included) through the head and the body (each
  // redirect starts it again); a lookup also once it has run LOOKUP_LIMIT_IN_STALL_LIMITS times
  // this in all.
  std::chrono::milliseconds stall_limit;
  // PEM certificates that a server's chain must lead to; tests trust their own server with it.
  // It must outlive the client.
  std::string_view trusted_roots;
};

// The program's own: the stall limit of `config` and the root certificates built into it.
ClientSetup client_setup(const Settings& config);

// One client: an owned libcurl easy handle with its connection cache. It runs one request at a
// time; it may be moved to and used from any thread between requests. Movable, not copyable.
// Its connections are closed on exec; libcurl's own internal descriptors are not, so a client
// is dropped before child processes that must not get them are started. A request that ends
// while its host name is still being looked up does not wait for that lookup: libcurl's resolver
// thread is left to finish it, and holds a thread and its stack until the system answers.
class HttpClient {
public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Sends `method` to `url` with no headers beyond the client's own and no body, follows
  // redirects, and hands the final response to `handler`; `kind` says whether the request also
  // has a limit on its whole length. Never throws for network failures; an exception thrown by
  // `handler` ends the request and is rethrown from send().
  Exchange send(Method method, const std::string& url, ResponseHandler& handler, RequestKind kind);

  struct State;

private:
  explicit HttpClient(std::unique_ptr<State> state);
  friend HttpClient http_client(const ClientSetup&);
  std::unique_ptr<State> state_;
};

// A new client with its own connection cache. Should the User-Agent or the connect limit be
// refused by libcurl, the client is built without both instead. Throws std::runtime_error only
// when libcurl cannot give a handle with the settings above (out of memory, or a libcurl without
// the needed options), which the calling task cannot recover from.
HttpClient http_client(const ClientSetup& setup);

} // namespace vorly_installer
