#include "http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <stdexcept>

#include "ca_bundle.h"
#include "platform/net.h"

namespace vorly_installer {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long CONNECT_LIMIT_MS = 15000;
constexpr const char* ALLOWED_SCHEMES = "http,https";

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* text = nullptr;
  CurlText() = default;
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  ~CurlText() { curl_free(text); }
};

// libcurl's global set-up must run once before any handle exists. This libcurl is built
// thread-safe (curl_version_info reports CURL_VERSION_THREADSAFE), and the function-local static
// makes every later caller wait for the first, so tasks may build clients from any thread.
void global_init_once() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw std::runtime_error("libcurl could not be initialised");
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

// The scheme of `url` in lower case when libcurl can parse it as an absolute URL with a host;
// otherwise none. libcurl would guess "http" for a URL without a scheme; this refuses it instead.
std::optional<std::string> scheme_of(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  CurlText scheme, host;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK || !*host.text)
    return std::nullopt;
  return std::string(scheme.text);
}

// `reference` (a Location value) resolved against `base`, or none when it does not resolve.
std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
  UrlHandle url(curl_url());
  CurlText resolved;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &resolved.text, 0) != CURLUE_OK)
    return std::nullopt;
  return std::string(resolved.text);
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

struct HttpClient::State {
  EasyHandle easy;
  ClientSetup setup;

  // The request in flight.
  ResponseHandler* handler = nullptr;
  std::string url; // of the request in flight
  ResponseHead head;
  std::optional<std::string> location_header;
  bool has_transfer_encoding = false;
  bool redirected = false;     // the current response is a redirect that will be followed
  bool final_head = false;     // the final response's head was handed to the handler
  bool stopped = false;        // the handler ended the request
  bool stalled = false;        // no byte came for the stall limit, or the deadline passed
  Clock::time_point last_byte; // of the request in flight, or its start
  std::optional<Clock::time_point> deadline; // of a lookup, across its redirects
  std::string location;
  std::exception_ptr failure; // thrown by the handler; it must not unwind through libcurl

  void start(ResponseHandler& next, const std::string& target) {
    handler = &next;
    url = target;
    new_response();
    redirected = final_head = stopped = stalled = false;
    last_byte = Clock::now();
    location.clear();
    failure = nullptr;
  }

  void new_response() {
    head = ResponseHead{};
    location_header.reset();
    has_transfer_encoding = false;
  }

  // Reads one header line of the response being received; false ends the transfer.
  bool header_line(std::string_view line) {
    if (final_head || redirected) return true; // trailers after the body
    if (line.starts_with("HTTP/")) {
      new_response();
      return true;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return head_complete();
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    std::string_view name = line.substr(0, colon);
    if (ascii_iequals(name, "Content-Length")) {
      if (!head.content_length) head.content_length = std::string(line.substr(colon + 1));
    } else if (ascii_iequals(name, "Transfer-Encoding")) {
      has_transfer_encoding = true;
    } else if (ascii_iequals(name, "Location")) {
      if (!location_header) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
          value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
          value.remove_suffix(1);
        location_header = std::string(value);
      }
    }
    return true;
  }

  bool head_complete() {
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) { // an interim response; the real one follows
      new_response();
      return true;
    }
    head.status = status;
    if (is_followed_redirect(status) && location_header) {
      // A Location that does not resolve leaves the redirect as the final response.
      if (std::optional<std::string> target = resolve(url, *location_header)) {
        redirected = true;
        location = std::move(*target);
        return true;
      }
    }
    curl_off_t length = -1;
    if (!has_transfer_encoding &&
        curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0)
      head.announced_length = static_cast<std::uint64_t>(length);
    final_head = true;
    if (!handler->on_head(head)) stopped = true;
    return !stopped;
  }

  bool body(std::string_view data) {
    if (stopped) return false;
    if (redirected || !final_head || data.empty()) return true; // a redirect's body is dropped
    if (!handler->on_body(data)) stopped = true;
    return !stopped;
  }

  bool progress() {
    if (stopped) return false;
    if (!handler->keep_going()) {
      stopped = true;
      return false;
    }
    Clock::time_point now = Clock::now();
    stalled = now - last_byte >= setup.stall_limit || (deadline && now >= *deadline);
    return !stalled;
  }

  // Runs `step` for a libcurl callback; an exception ends the request and is kept for send().
  template <class Step> bool guarded(Step step) {
    try {
      return step();
    } catch (...) {
      failure = std::current_exception();
      stopped = true;
      return false;
    }
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    size_t length = size * count;
    auto& state = *static_cast<State*>(self);
    state.last_byte = Clock::now();
    return state.guarded([&] { return state.header_line({data, length}); }) ? length : 0;
  }
  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    size_t length = size * count;
    auto& state = *static_cast<State*>(self);
    state.last_byte = Clock::now();
    return state.guarded([&] { return state.body({data, length}); }) ? length : 0;
  }
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& state = *static_cast<State*>(self);
    return state.guarded([&] { return state.progress(); }) ? 0 : 1;
  }

  // libcurl's own sockets would be inherited by every child process started while the client
  // lives (tar, pgrep, ps and kill during the installation step, or those of another task).
  static curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    int fd =
        platform::open_socket_closed_on_exec(address->family, address->socktype, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
  }

  static constexpr long RECEIVE_BUFFER_BYTES = 512L * 1024;

  // The settings no client goes without: the safe transport and the callbacks.
  bool set_base() {
    CURL* h = easy.get();
    curl_blob roots{const_cast<char*>(setup.trusted_roots.data()), setup.trusted_roots.size(),
                    CURL_BLOB_NOCOPY};
    return curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, ALLOWED_SCHEMES) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_SCHEMES) == CURLE_OK &&
           // Redirects are followed by send(), which keeps the method and checks every target.
           curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ==
               CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &roots) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &State::on_header) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_HEADERDATA, this) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &State::on_write) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &State::on_progress) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &State::open_socket) == CURLE_OK &&
           // A request ended while its host name is still being looked up (a cancel, the stall
           // limit, a lookup's deadline) would otherwise wait for libcurl's resolver thread for
           // as long as the system's lookup takes, which may be for ever. With this the thread
           // is left to finish on its own and frees what it holds when it does.
           curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK &&
           // A large archive then arrives in fewer, larger pieces: fewer reads and callbacks.
           curl_easy_setopt(h, CURLOPT_BUFFERSIZE, RECEIVE_BUFFER_BYTES) == CURLE_OK;
  }

  bool set_identity() {
    return curl_easy_setopt(easy.get(), CURLOPT_USERAGENT, USER_AGENT) == CURLE_OK &&
           curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS, CONNECT_LIMIT_MS) == CURLE_OK;
  }

  // The proxy for one request, chosen by its scheme; an empty text means a direct connection.
  bool set_proxy(const std::string& scheme) {
    std::string proxy = scheme == "https"
                            ? first_env({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
                            : first_env({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
    std::string exceptions = first_env({"no_proxy", "NO_PROXY"});
    return curl_easy_setopt(easy.get(), CURLOPT_PROXY, proxy.c_str()) == CURLE_OK &&
           curl_easy_setopt(easy.get(), CURLOPT_NOPROXY, exceptions.c_str()) == CURLE_OK;
  }

  bool set_request(Method method, const std::string& url) {
    CURL* h = easy.get();
    if (curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK) return false;
    if (method == Method::Head) return curl_easy_setopt(h, CURLOPT_NOBODY, 1L) == CURLE_OK;
    return curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Exchange HttpClient::send(Method method, const std::string& url, ResponseHandler& handler,
                          RequestKind kind) {
  State& state = *state_;
  state.deadline.reset();
  if (kind == RequestKind::Lookup)
    state.deadline = Clock::now() + state.setup.stall_limit * LOOKUP_LIMIT_IN_STALL_LIMITS;
  std::string target = url;
  std::optional<std::string> previous_scheme;
  for (int redirects = 0;; ++redirects) {
    std::optional<std::string> scheme = scheme_of(target);
    if (!scheme || (*scheme != "http" && *scheme != "https")) return Exchange::NoResponse;
    // Whoever sits on a plain hop after an https one could serve an older signed release.
    if (previous_scheme == "https" && *scheme == "http") return Exchange::NoResponse;
    previous_scheme = scheme;
    if (!state.set_proxy(*scheme) || !state.set_request(method, target))
      return Exchange::NoResponse;
    state.start(handler, target);
    CURLcode result = curl_easy_perform(state.easy.get());
    if (state.failure) std::rethrow_exception(state.failure);
    if (state.stopped) return Exchange::Stopped;
    if (state.stalled) return Exchange::Stalled;
    if (state.redirected) {
      // The redirect's head was complete; what became of its body does not matter.
      if (redirects == MAX_REDIRECTS) return Exchange::NoResponse;
      target = state.location;
      continue;
    }
    if (!state.final_head) return Exchange::NoResponse;
    return result == CURLE_OK ? Exchange::Complete : Exchange::BodyError;
  }
}

ClientSetup client_setup(const Settings& config) {
  return ClientSetup{config.stall_limit, ca_bundle_pem()};
}

HttpClient http_client(const ClientSetup& setup) {
  global_init_once();
  auto state = std::make_unique<HttpClient::State>();
  state->setup = setup;
  state->easy.reset(curl_easy_init());
  if (!state->easy) throw std::runtime_error("libcurl could not create a handle");
  if (!state->set_base()) throw std::runtime_error("libcurl refused the client's settings");
  if (!state->set_identity()) {
    curl_easy_reset(state->easy.get());
    if (!state->set_base()) throw std::runtime_error("libcurl refused the client's settings");
  }
  return HttpClient(std::move(state));
}

} // namespace vorly_installer
