// The HTTP client against loopback servers: what it sends, how it follows redirects, which URLs
// it refuses, whose certificates it trusts and which proxies it takes.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "common/process.h"
#include "fixtures/bounded.h"
#include "fixtures/http_server.h"
#include "fixtures/scratch.h"
#include "release/http_client.h"

namespace vorly_installer {
namespace {

using vorly_test::EnvVar;
using vorly_test::HttpResponse;
using vorly_test::HttpServer;

// Keeps what the client handed over.
class Recorder final : public ResponseHandler {
public:
  // Each call overwrites head and adds one to heads. Tests expect heads to be 0 after a refused
  // redirect chain, so the heads of redirects are not handed to this handler.
  bool on_head(const ResponseHead& received) override {
    head = received;
    ++heads;
    return true;
  }
  // Chunks are appended in the order they arrive, so body ends up as the whole payload the client
  // delivered.
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  std::optional<ResponseHead> head;
  int heads = 0;
  std::string body;
};

// A fresh client built from the program's own settings sends one Download request. Since each call
// makes a new client, no connection is shared between calls, which the connection counts in
// RequestsOnlyHttpAndHttpsUrls rely on.
Exchange get(const std::string& url, Recorder& recorder) {
  HttpClient client = http_client(client_setup(build_settings()));
  return client.send(Method::Get, url, recorder, RequestKind::Download);
}

// The program's client, but giving up after `stall` without a byte.
ClientSetup stalling_after(std::chrono::milliseconds stall) {
  // Only stall_limit changes; every other setting stays as client_setup gives it.
  ClientSetup setup = client_setup(build_settings());
  setup.stall_limit = stall;
  return setup;
}

// Ended carries the result and the head count out of the worker lambda, because the Recorder lives
// and dies inside that lambda.
struct Ended {
  Exchange exchange;
  int heads;
};

// Sends one request; should it not end, stopping the server closes its connection.
std::optional<Ended> send_bounded(std::unique_ptr<HttpServer>& server, Method method,
                                  const std::string& url, const ClientSetup& setup,
                                  RequestKind kind = RequestKind::Download) {
  // The worker captures by value, so it holds its own copies of url and setup. The fallback
  // captures server by reference, so resetting it destroys the caller's server, and callers must
  // not use server after this call.
  return vorly_test::finish_within<Ended>(
      [=] {
        HttpClient client = http_client(setup);
        Recorder recorder;
        Exchange exchange = client.send(method, url, recorder, kind);
        return Ended{exchange, recorder.heads};
      },
      [&] { server.reset(); });
}

// GET and HEAD both complete with status 200. HEAD delivers an empty body.
TEST(HttpClient, SendsItsOwnHeadersAndNoOthers) {
  HttpServer server;
  server.route("/file", HttpResponse::ok("hello"));
  for (Method method : {Method::Get, Method::Head}) {
    Recorder recorder;
    HttpClient client = http_client(client_setup(build_settings()));
    EXPECT_EQ(client.send(method, server.url("/file"), recorder, RequestKind::Download),
              Exchange::Complete);
    ASSERT_TRUE(recorder.head);
    EXPECT_EQ(recorder.head->status, 200);
    EXPECT_EQ(recorder.body, method == Method::Get ? "hello" : "");
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "HEAD");
  for (const auto& request : requests) {
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.target, "/file");
    EXPECT_EQ(request.header("User-Agent"), "vorly-setup/0.1.0");
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    // With the three values checked above, a count of exactly 3 makes the set of headers exact:
    // any extra header, such as Accept-Encoding, fails here.
    EXPECT_EQ(request.headers.size(), 3u) << "no Accept-Encoding or any other header";
  }
}

// Three requests from one client arrive over a single server connection, which shows the client
// reuses its connection between requests.
TEST(HttpClient, OneClientKeepsItsConnectionForLaterRequests) {
  HttpServer server;
  server.route("/a", HttpResponse::ok("a"));
  server.route("/b", HttpResponse::ok("b"));
  HttpClient client = http_client(client_setup(build_settings()));
  for (const char* path : {"/a", "/b", "/a"}) {
    Recorder recorder;
    EXPECT_EQ(client.send(Method::Get, server.url(path), recorder, RequestKind::Download),
              Exchange::Complete);
  }
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connections(), 1);
}

// The chain runs /hop/0 to /hop/(hops-1), then /target. For 10 hops the server sees 10 hop
// requests plus /target, 11 in all. For 11 hops it sees /hop/0 through /hop/10, 11 requests, and
// the redirect out of /hop/10 is not followed.
TEST(HttpClient, FollowsTenRedirectsAndNotAnEleventh) {
  for (int hops : {1, 10, 11}) {
    HttpServer server;
    server.route("/target", HttpResponse::ok("arrived"));
    server.redirect_chain("/hop", hops, server.url("/target"));
    Recorder recorder;
    Exchange result = get(server.url("/hop/0"), recorder);
    if (hops <= MAX_REDIRECTS) {
      EXPECT_EQ(result, Exchange::Complete) << hops;
      EXPECT_EQ(recorder.body, "arrived");
      EXPECT_EQ(server.requests().size(), static_cast<size_t>(hops + 1));
    } else {
      // A chain that is too long gives NoResponse with no head at all, not the head of the last
      // redirect.
      EXPECT_EQ(result, Exchange::NoResponse) << hops;
      EXPECT_EQ(recorder.heads, 0);
      EXPECT_EQ(server.requests().size(), 11u);
      EXPECT_EQ(server.requests().back().path(), "/hop/10");
    }
  }
}

// For each of the five redirect statuses, including 303, a GET stays a GET and a HEAD stays a HEAD
// on the second host.
TEST(HttpClient, EveryRedirectStatusKeepsTheMethodAcrossHosts) {
  HttpServer first, second;
  second.route("/file", HttpResponse::raw(200, {"Content-Length: 9"}, "123456789"));
  for (int status : {301, 302, 303, 307, 308}) {
    first.route("/" + std::to_string(status), HttpResponse::redirect(status, second.url("/file")));
    for (Method method : {Method::Get, Method::Head}) {
      Recorder recorder;
      HttpClient client = http_client(client_setup(build_settings()));
      EXPECT_EQ(client.send(method, first.url("/" + std::to_string(status)), recorder,
                            RequestKind::Download),
                Exchange::Complete);
      ASSERT_TRUE(recorder.head);
      EXPECT_EQ(recorder.head->status, 200);
      // content_length keeps the header's raw value, including the space after the colon.
      // AnnouncedLengthFollowsTheFraming checks the parsed number, announced_length.
      EXPECT_EQ(recorder.head->content_length, " 9");
      const char* name = method == Method::Get ? "GET" : "HEAD";
      EXPECT_EQ(first.requests().back().method, name);
      EXPECT_EQ(second.requests().back().method, name) << status;
    }
  }
  // 5 statuses times 2 methods gives 10 requests at the second host.
  EXPECT_EQ(second.requests().size(), 10u);
}

// 300, 304, 305 and 306 are handed back as they are: the head carries that status and /target is
// never requested.
TEST(HttpClient, OtherRedirectionStatusesAreFinal) {
  HttpServer server;
  server.route("/target", HttpResponse::ok("arrived"));
  for (int status : {300, 304, 305, 306}) {
    server.route("/" + std::to_string(status),
                 HttpResponse::redirect(status, server.url("/target")));
    Recorder recorder;
    EXPECT_EQ(get(server.url("/" + std::to_string(status)), recorder), Exchange::Complete);
    ASSERT_TRUE(recorder.head);
    EXPECT_EQ(recorder.head->status, status);
  }
  // A followed status without a Location is final as well.
  server.route("/302-nowhere", HttpResponse::raw(302, {"Content-Length: 0"}));
  Recorder recorder;
  EXPECT_EQ(get(server.url("/302-nowhere"), recorder), Exchange::Complete);
  EXPECT_EQ(recorder.head->status, 302);
  // This covers every request, including those from the loop above, so no case reached /target.
  for (const auto& request : server.requests()) EXPECT_NE(request.path(), "/target");
}

// Each URL has a scheme other than http or https, has no scheme, has no host, is not a URL, is
// empty, or redirects to such a URL. Each one gives NoResponse with no head and no body.
TEST(HttpClient, RequestsOnlyHttpAndHttpsUrls) {
  HttpServer server;
  vorly_test::ScratchDir scratch;
  vorly_test::write_file(scratch / "secret", "local file");
  std::string port = std::to_string(server.port());
  server.route("/to-file", HttpResponse::redirect(302, "file://" + (scratch / "secret")));
  server.route("/to-ftp", HttpResponse::redirect(302, "ftp://127.0.0.1:" + port + "/x"));
  server.route("/to-gopher", HttpResponse::redirect(301, "gopher://127.0.0.1:" + port + "/x"));
  server.route("/x", HttpResponse::ok("served"));
  const std::string urls[] = {
      "file://" + (scratch / "secret"),
      "ftp://127.0.0.1:" + port + "/x",
      "dict://127.0.0.1:" + port + "/x",
      "127.0.0.1:" + port + "/x", // no scheme: not guessed
      "http:///x",
      "not a url",
      "",
      server.url("/to-file"),
      server.url("/to-ftp"),
      server.url("/to-gopher"),
  };
  for (const std::string& url : urls) {
    Recorder recorder;
    EXPECT_EQ(get(url, recorder), Exchange::NoResponse) << url;
    EXPECT_EQ(recorder.heads, 0) << url;
    EXPECT_EQ(recorder.body, "") << url;
  }
  // Only the three redirecting requests reached the server, each as HTTP.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) EXPECT_NE(request.path(), "/x");
  // Three connections for three requests: the direct ftp and dict URLs point at this server's
  // port, yet never even connected.
  EXPECT_EQ(server.connections(), 3);
}

// The server sends the given bytes on any connection and then closes. The https request fails
// after exactly one connection.
TEST(HttpClient, APeerThatRefusesTlsGivesNoResponse) {
  HttpServer server;
  // A fatal handshake_failure alert.
  server.greet_and_close(std::string("\x15\x03\x01\x00\x02\x02\x28", 7));
  Recorder recorder;
  EXPECT_EQ(get("https://127.0.0.1:" + std::to_string(server.port()) + "/", recorder),
            Exchange::NoResponse);
  EXPECT_EQ(recorder.heads, 0);
  EXPECT_EQ(server.connections(), 1);
}

// A request with libcurl's own defaults, apart from the options given.
CURLcode plain_curl_get(const std::string& url, const char* ca_file = nullptr) {
  // libcurl's defaults are kept apart from the URL, an optional CA file, a write callback that
  // takes every byte and discards it, and an empty proxy. In libcurl an empty proxy turns off any
  // proxy named in the environment.
  CURL* plain = curl_easy_init();
  if (!plain) return CURLE_FAILED_INIT;
  curl_easy_setopt(plain, CURLOPT_URL, url.c_str());
  if (ca_file) curl_easy_setopt(plain, CURLOPT_CAINFO, ca_file);
  curl_easy_setopt(
      plain, CURLOPT_WRITEFUNCTION,
      +[](char*, size_t size, size_t count, void*) { return size * count; });
  curl_easy_setopt(plain, CURLOPT_PROXY, "");
  CURLcode result = curl_easy_perform(plain);
  curl_easy_cleanup(plain);
  return result;
}

// The control request with an explicit CA file succeeds, so the failure below can only come from
// the client ignoring SSL_CERT_FILE and CURL_CA_BUNDLE.
TEST(HttpClient, RefusesAServerTheEnvironmentSaysToTrust) {
  vorly_test::TlsServer tls;
  // The server is sound: a client told to trust its certificate gets an answer.
  ASSERT_EQ(plain_curl_get(tls.url("/"), tls.certificate_path().c_str()), CURLE_OK);

  EnvVar cert_file("SSL_CERT_FILE", tls.certificate_path().c_str());
  EnvVar curl_bundle("CURL_CA_BUNDLE", tls.certificate_path().c_str());
  Recorder recorder;
  EXPECT_EQ(get(tls.url("/"), recorder), Exchange::NoResponse);
  EXPECT_EQ(recorder.heads, 0);
}

TEST(HttpClient, ReadsNoTrustStoreOfTheMachine) {
  vorly_test::TlsServer tls;
  // A trust store that holds only the test server's certificate, in both of the forms libcurl
  // and OpenSSL look for: the bundle file and a hashed name in the folder.
  vorly_test::ScratchDir store;
  std::string certificate = vorly_test::read_file(tls.certificate_path());
  vorly_test::write_file(store / "ca-certificates.crt", certificate);
  // openssl x509 -hash prints the subject hash, and OpenSSL looks up a CA in a certificate folder
  // under the name <hash>.0.
  std::string hash_command = "openssl x509 -hash -noout -in '" + tls.certificate_path() + "'";
  FILE* pipe = ::popen(hash_command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char hash[64] = {};
  ASSERT_NE(std::fgets(hash, sizeof hash, pipe), nullptr);
  ::pclose(pipe);
  // strcspn cuts the hash at the newline that fgets keeps, so the name is only the hash followed
  // by ".0".
  vorly_test::write_file(store / (std::string(hash, std::strcspn(hash, "\n")) + ".0"), certificate);

  // In a child with a mount namespace of its own, that store stands in for the machine's.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Codes 10 to 12 mark a failed setup, kept apart from 13 and 14 so the parent's message can
    // tell them apart. Making / recursively private keeps the bind mount below inside this child's
    // namespace. The child ends with _exit so that nothing of the test runner runs again in the
    // fork.
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(10);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(11);
    if (::mount(store.path().c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(12);
    if (plain_curl_get(tls.url("/")) != CURLE_OK) ::_exit(13); // the machine's store trusts it
    Recorder recorder;
    if (get(tls.url("/"), recorder) != Exchange::NoResponse) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  // The parent waits for this one child and reads its exit code. A signal or a crash fails the
  // WIFEXITED check.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10-12: no mount namespace; 13: the stand-in store is not trusted by plain libcurl; "
         "14: the client trusted the machine's store";
}

// Whoever sits on a plain hop after an https one could serve an older signed release, so a
// redirect from https to http is refused. Upgrades and https hops are followed.
TEST(HttpClient, RefusesARedirectFromHttpsToHttp) {
  HttpServer plain;
  vorly_test::TlsServer tls(vorly_test::TlsServer::Answers::Pages);
  // Pages on the TLS server are raw response text, so redirect_to writes out a whole 302 response.
  auto redirect_to = [](const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
  };
  tls.page("release", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nover https");
  tls.page("to-tls", redirect_to(tls.url("/release")));
  tls.page("to-plain", redirect_to(plain.url("/release")));
  tls.page("to-plain-later", redirect_to(tls.url("/to-plain")));
  plain.route("/release", HttpResponse::ok("over http"));
  plain.route("/to-tls", HttpResponse::redirect(302, tls.url("/release")));
  std::string trusted = vorly_test::read_file(tls.certificate_path());
  ClientSetup setup = client_setup(build_settings());
  // Trusting the test certificate lets the https hops succeed. Without it every https request
  // would fail, and the refused cases would pass for the wrong reason.
  setup.trusted_roots = trusted;

  // s_server answers GET only, so HEAD requests are not tried here; the check does not look at
  // the method.
  struct Case {
    std::string url;
    Exchange expected;
    const char* body;
  } cases[] = {
      {tls.url("/to-tls"), Exchange::Complete, "over https"},
      {plain.url("/to-tls"), Exchange::Complete, "over https"},
      {tls.url("/to-plain"), Exchange::NoResponse, ""},
      {tls.url("/to-plain-later"), Exchange::NoResponse, ""},
  };
  // The cases are, in order: https to https is followed, an upgrade from http to https is
  // followed, https to http is refused, and https to https to http is refused at the second hop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpClient client = http_client(setup);
    Recorder recorder;
    EXPECT_EQ(client.send(Method::Get, c.url, recorder, RequestKind::Download), c.expected);
    EXPECT_EQ(recorder.body, c.body);
  }
  // The plain hop never saw a request for the release.
  for (const auto& request : plain.requests()) EXPECT_NE(request.path(), "/release");
}

// through_proxy says which server must receive the request: the proxy when true, the origin when
// false.
struct ProxyCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> env; // "PROXY" in a value: the proxy's URL
  bool https;                                           // request an https URL
  bool through_proxy;
};

TEST(HttpClient, TakesProxiesFromTheEnvironmentInEitherCase) {
  const ProxyCase cases[] = {
      {"none", {}, false, false},
      {"HTTP_PROXY", {{"HTTP_PROXY", "PROXY"}}, false, true},
      {"http_proxy", {{"http_proxy", "PROXY"}}, false, true},
      {"ALL_PROXY", {{"ALL_PROXY", "PROXY"}}, false, true},
      {"all_proxy", {{"all_proxy", "PROXY"}}, false, true},
      {"HTTPS_PROXY is not for http", {{"HTTPS_PROXY", "PROXY"}}, false, false},
      {"empty HTTP_PROXY", {{"HTTP_PROXY", ""}}, false, false},
      {"NO_PROXY", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "127.0.0.1"}}, false, false},
      {"no_proxy", {{"ALL_PROXY", "PROXY"}, {"no_proxy", "localhost,127.0.0.1"}}, false, false},
      {"NO_PROXY elsewhere", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "example.org"}}, false, true},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "PROXY"}}, true, true},
      {"https_proxy", {{"https_proxy", "PROXY"}}, true, true},
      {"HTTP_PROXY is not for https", {{"HTTP_PROXY", "PROXY"}}, true, false},
  };
  const char* all_names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                             "ALL_PROXY",  "all_proxy",  "NO_PROXY",    "no_proxy"};
  // Every proxy variable is cleared before the case sets its own, so the environment the tests run
  // in cannot change the path a request takes.
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer origin, proxy;
    origin.route("/file", HttpResponse::ok("from origin"));
    // An https origin answers with a TLS refusal, so a direct https request ends quickly, and its
    // single connection shows it went direct.
    if (c.https) origin.greet_and_close(std::string("\x15\x03\x01\x00\x02\x02\x28", 7));
    proxy.route("/file", HttpResponse::ok("from proxy"));
    std::vector<std::unique_ptr<EnvVar>> env;
    for (const char* name : all_names) env.push_back(std::make_unique<EnvVar>(name, nullptr));
    for (const auto& [name, value] : c.env)
      env.push_back(std::make_unique<EnvVar>(name, value == "PROXY" ? proxy.base_url().c_str()
                                                                    : value.c_str()));
    // The proxy declines every tunnel, and an https origin refuses TLS, so an https request
    // fails either way; which server it reached tells the path it took.
    std::string url = c.https ? "https://127.0.0.1:" + std::to_string(origin.port()) + "/file"
                              : origin.url("/file");
    Recorder recorder;
    Exchange result = get(url, recorder);
    auto proxied = proxy.requests();
    if (c.through_proxy) {
      ASSERT_EQ(proxied.size(), 1u);
      if (c.https) {
        // An https request through a proxy goes as CONNECT, with host:port as its target.
        EXPECT_EQ(proxied[0].method, "CONNECT");
        EXPECT_EQ(proxied[0].target, "127.0.0.1:" + std::to_string(origin.port()));
        EXPECT_EQ(result, Exchange::NoResponse);
      } else {
        // A plain http request through a proxy carries the absolute URL as its target.
        EXPECT_EQ(proxied[0].target, url);
        EXPECT_EQ(recorder.body, "from proxy");
      }
      EXPECT_EQ(origin.connections(), 0);
    } else {
      EXPECT_EQ(proxy.connections(), 0);
      if (!c.https) {
        EXPECT_EQ(recorder.body, "from origin");
      }
      EXPECT_EQ(origin.connections(), 1);
    }
  }
}

// A response whose head arrived but whose body then failed gives BodyError with one head. A
// response that never produced a complete HTTP head gives NoResponse with none.
TEST(HttpClient, SortsFailuresByWhetherTheHeadArrived) {
  HttpServer server;
  server.route("/cut", HttpResponse::cut("12345", 10));
  server.route("/bad-chunks", [] {
    HttpResponse response = HttpResponse::raw(200, {"Transfer-Encoding: chunked"});
    response.body = {"5\r\nhello\r\n", "zz\r\nnot hex\r\n"};
    return response;
  }());
  // Not HTTP at all.
  server.route("/garbage", [] {
    HttpResponse response;
    response.head = "SSH-2.0-OpenSSH\r\n";
    response.close = true;
    return response;
  }());

  struct Case {
    const char* path;
    Exchange expected;
    int heads;
  } cases[] = {
      {"/cut", Exchange::BodyError, 1},
      {"/bad-chunks", Exchange::BodyError, 1},
      {"/garbage", Exchange::NoResponse, 0},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    EXPECT_EQ(get(server.url(c.path), recorder), c.expected) << c.path;
    EXPECT_EQ(recorder.heads, c.heads) << c.path;
  }
  // A head cut off before its end.
  HttpServer broken;
  // The head breaks off partway through a header name, so no head is complete and none is handed
  // over.
  broken.greet_and_close("HTTP/1.1 200 OK\r\nContent-Le");
  Recorder recorder;
  EXPECT_EQ(get(broken.url("/"), recorder), Exchange::NoResponse);
  EXPECT_EQ(recorder.heads, 0);
}

// The stall limit is 1 second. In the /moved case the redirect is followed to /silent, and heads
// stays 0 because redirect heads are not handed over.
TEST(HttpClient, ARequestEndsWhenNoByteComesForTheStallLimit) {
  struct Case {
    const char* name;
    Method method;
    const char* path;
    int heads; // whether the final head had arrived
  } cases[] = {
      {"nothing after the request", Method::Get, "/silent", 0},
      {"nothing after a HEAD request", Method::Head, "/silent", 0},
      {"a head that never ends", Method::Get, "/half-head", 0},
      {"nothing after a redirect", Method::Get, "/moved", 0},
      {"a body that stops half way", Method::Get, "/half-body", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<HttpServer>();
    server->route("/silent", HttpResponse::nothing());
    HttpResponse half_head; // its line end comes, the blank line after it not
    half_head.head = "HTTP/1.1 200 OK\r\nContent-Length: 8";
    half_head.stall = true;
    server->route("/half-head", half_head);
    server->route("/moved", HttpResponse::redirect(302, server->url("/silent")));
    HttpResponse half_body = HttpResponse::raw(200, {"Content-Length: 8"}, "abcd");
    half_body.stall = true;
    server->route("/half-body", half_body);

    // send_bounded turns a client that never gives up into a failed assertion instead of a hung
    // test.
    std::optional<Ended> ended = send_bounded(server, c.method, server->url(c.path),
                                              stalling_after(std::chrono::seconds(1)));
    ASSERT_TRUE(ended) << "the request did not end";
    EXPECT_EQ(ended->exchange, Exchange::Stalled);
    EXPECT_EQ(ended->heads, c.heads);
  }
}

// A lookup ends once it has run LOOKUP_LIMIT_IN_STALL_LIMITS stall limits in all (four seconds
// here), however steadily its bytes come; a download of the same slow body goes on to its end.
TEST(HttpClient, OnlyALookupHasALimitOnItsWholeLength) {
  // Twenty bytes at 250 ms each take 5 seconds, past the lookup's 4-second limit. Each 250 ms gap
  // is under the 1-second stall limit, so the download completes.
  struct Case {
    const char* name;
    RequestKind kind;
    Exchange expected;
  } cases[] = {
      {"lookup", RequestKind::Lookup, Exchange::Stalled},
      {"download", RequestKind::Download, Exchange::Complete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<HttpServer>();
    // Twenty bytes, one every quarter of a second: five seconds in all, each pause well within
    // the stall limit.
    HttpResponse slow = HttpResponse::raw(200, {"Content-Length: 20"});
    slow.body.assign(20, "x");
    slow.gap = std::chrono::milliseconds(250);
    server->route("/slow", slow);
    std::optional<Ended> ended = send_bounded(server, Method::Get, server->url("/slow"),
                                              stalling_after(std::chrono::seconds(1)), c.kind);
    ASSERT_TRUE(ended) << "the request did not end";
    EXPECT_EQ(ended->exchange, c.expected);
    EXPECT_EQ(ended->heads, 1);
  }
}

// The inodes of the sockets that a child process of this one starts with.
std::set<std::string> sockets_a_child_inherits() {
  // Each open descriptor of the child shows in ls -l as a link, and sockets appear as
  // "socket:[inode]".
  ChildRun listing =
      run_child("/bin/ls", {"-l", "/proc/self/fd"}, Stdio::Null, Stdio::Capture, Stdio::Null);
  std::set<std::string> inodes;
  // Each match skips the 8 characters of "socket:[" and takes everything up to the ']'. For
  // example, "socket:[12345]" gives "12345".
  for (size_t at = 0; (at = listing.output.find("socket:[", at)) != std::string::npos;) {
    at += 8;
    inodes.insert(listing.output.substr(at, listing.output.find(']', at) - at));
  }
  return inodes;
}

// The inode of this machine's TCP connection to the loopback `port`, or none.
std::optional<std::string> tcp_connection_to(int port) {
  // /proc/net/tcp writes ports as four uppercase hex digits, so port 8080 becomes "1F90".
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, "%04X", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line); // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    // Each row has these ten columns separated by spaces, and the tenth is the socket's inode.
    // Only the IPv4 table is read.
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (remote == "0100007F:" + std::string(port_hex)) return inode;
  }
  return std::nullopt;
}

// The installation step starts tar, pgrep, ps and kill while a client may still hold a
// connection (release_info runs on its own): none of them gets it.
TEST(HttpClient, AChildProcessGetsNoConnectionOfTheClient) {
  HttpServer server;
  server.route("/file", HttpResponse::ok("kept alive"));
  HttpClient client = http_client(client_setup(build_settings()));
  Recorder recorder;
  ASSERT_EQ(client.send(Method::Get, server.url("/file"), recorder, RequestKind::Download),
            Exchange::Complete);
  // The connection is still listed after the request completes, because the client keeps it open
  // for later requests.
  std::optional<std::string> connection = tcp_connection_to(server.port());
  ASSERT_TRUE(connection) << "the client keeps its connection for later requests";
  EXPECT_EQ(sockets_a_child_inherits().count(*connection), 0u);
}

// The server is destroyed before the request, so nothing listens at that port any more.
TEST(HttpClient, NothingListeningGivesNoResponse) {
  std::string url;
  {
    HttpServer gone;
    url = gone.url("/file");
  }
  Recorder recorder;
  EXPECT_EQ(get(url, recorder), Exchange::NoResponse);
  EXPECT_EQ(recorder.heads, 0);
}

// announced_length comes from Content-Length only when no chunked coding is used. Chunked framing,
// even with a Content-Length beside it, and a body that ends at close both announce nothing. An
// empty OK response announces 0.
TEST(HttpClient, AnnouncedLengthFollowsTheFraming) {
  HttpServer server;
  server.route("/length", HttpResponse::raw(200, {"Content-Length: 4"}, "abcd"));
  server.route("/chunked-and-length", [] {
    HttpResponse response = HttpResponse::chunked({"abcd"});
    response.head += "Content-Length: 4\r\n";
    return response;
  }());
  server.route("/chunked", HttpResponse::chunked({"ab", "cd"}));
  server.route("/empty", HttpResponse::ok(""));
  server.route("/until-close", [] {
    HttpResponse response = HttpResponse::raw(200, {"Connection: close"}, "abcd");
    response.close = true;
    return response;
  }());
  struct Case {
    const char* path;
    std::optional<std::uint64_t> announced;
  } cases[] = {{"/length", 4},
               {"/chunked-and-length", std::nullopt},
               {"/chunked", std::nullopt},
               {"/empty", 0},
               {"/until-close", std::nullopt}};
  for (const Case& c : cases) {
    Recorder recorder;
    EXPECT_EQ(get(server.url(c.path), recorder), Exchange::Complete) << c.path;
    ASSERT_TRUE(recorder.head) << c.path;
    EXPECT_EQ(recorder.head->announced_length, c.announced) << c.path;
    // Only /empty announces 0, so only its body is expected to be empty.
    EXPECT_EQ(recorder.body, c.announced == 0u ? "" : "abcd") << c.path;
  }
}

} // namespace
} // namespace vorly_installer
