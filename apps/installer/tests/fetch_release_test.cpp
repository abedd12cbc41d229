// The manifest lookup against the loopback server: what it asks for, and which failures are
// Network and which NoDownload. The manifest's own decoding rules are tested with the decoder.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/settings.h"
#include "fixtures/bounded.h"
#include "fixtures/http_server.h"
#include "release/fetch_release.h"

namespace vorly_installer {
namespace {

using vorly_test::HttpResponse;
using vorly_test::HttpServer;

const char* GOOD_MANIFEST = R"({"version":"1.4.0","platforms":{
  "linux-x86_64":{"url":"https://dl.example/linux.tar.gz","signature":"c2ln"},
  "darwin-x86_64":{"url":"https://dl.example/Vorly 1.4.tar.gz?x=1","signature":"dW50cnVzdGVk"}}})";

Settings with_release_server(const std::string& base_url) {
  Settings config = build_settings();
  config.release_base_url = base_url;
  return config;
}

Result<Release> fetch(const std::string& base_url) {
  Settings config = with_release_server(base_url);
  HttpClient client = http_client(client_setup(config));
  return fetch_release(client, config);
}

TEST(FetchRelease, GetsTheChannelsManifestAndReturnsThisPlatformsEntry) {
  HttpServer server;
  server.route("/stable/latest.json", HttpResponse::ok(GOOD_MANIFEST));
  Result<Release> release = fetch(server.base_url());
  ASSERT_TRUE(release);
  EXPECT_EQ(release.value(),
            (Release{"1.4.0", "https://dl.example/Vorly 1.4.tar.gz?x=1", "dW50cnVzdGVk"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/stable/latest.json");
}

TEST(FetchRelease, FollowsUpToTenRedirectsToTheManifest) {
  for (int hops : {10, 11}) {
    HttpServer server, other;
    other.route("/m.json", HttpResponse::ok(GOOD_MANIFEST));
    // The manifest URL redirects once into a chain of hops - 1, which ends on the other host.
    server.redirect_chain("/hop", hops - 1, other.url("/m.json"), hops == 10 ? 308 : 301);
    server.route("/stable/latest.json", HttpResponse::redirect(302, server.url("/hop/0")));
    Result<Release> release = fetch(server.base_url());
    if (hops == 10) {
      ASSERT_TRUE(release);
      EXPECT_EQ(release.value().version, "1.4.0");
    } else {
      ASSERT_FALSE(release);
      EXPECT_EQ(release.error(), InstallError::network());
      EXPECT_TRUE(other.requests().empty());
    }
  }
}

TEST(FetchRelease, NoResponseIsANetworkFailure) {
  HttpServer server;
  server.route("/stable/latest.json", HttpResponse::redirect(302, "file:///etc/passwd"));
  HttpServer ftp_redirect;
  ftp_redirect.route(
      "/stable/latest.json",
      HttpResponse::redirect(301, "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"));
  HttpServer tls_refuser;
  tls_refuser.greet_and_close(std::string("\x15\x03\x01\x00\x02\x02\x28", 7));
  HttpServer garbage;
  garbage.greet_and_close("SSH-2.0-OpenSSH_9.2\r\n");
  std::string gone_url;
  {
    HttpServer gone;
    gone_url = gone.base_url();
  }
  const std::string bases[] = {
      gone_url,
      "file:///etc",
      "ftp://127.0.0.1:" + std::to_string(server.port()),
      server.base_url(),       // redirects to file://
      ftp_redirect.base_url(), // redirects to ftp://
      "https://127.0.0.1:" + std::to_string(tls_refuser.port()),
      garbage.base_url(),
      "",
      "releases without a scheme",
  };
  for (const std::string& base : bases) {
    Result<Release> release = fetch(base);
    ASSERT_FALSE(release) << base;
    EXPECT_EQ(release.error(), InstallError::network()) << base;
  }
}

TEST(FetchRelease, AResponseWithoutAUsableReleaseIsNoDownload) {
  HttpResponse not_found = HttpResponse::raw(404, {"Content-Length: 100000"});
  not_found.stall = true; // a body that never comes must not be waited for
  HttpResponse bad_chunks = HttpResponse::raw(200, {"Transfer-Encoding: chunked"});
  bad_chunks.body = {"5\r\n{\"ver\r\n", "q\r\n"};
  HttpResponse broken_chunked = HttpResponse::chunked({"{\"version\":\"1\","});
  broken_chunked.body.pop_back(); // no last chunk
  broken_chunked.close = true;
  struct Case {
    const char* name;
    HttpResponse response;
  } cases[] = {
      {"204", HttpResponse::raw(204, {})},
      {"404 whose body stalls", not_found},
      {"500", HttpResponse::with_body(500, GOOD_MANIFEST)},
      {"206", HttpResponse::with_body(206, "{")},
      {"empty 200", HttpResponse::ok("")},
      {"body cut short", HttpResponse::cut(std::string(GOOD_MANIFEST).substr(0, 40), 300)},
      {"malformed chunks", bad_chunks},
      {"chunks without their end", broken_chunked},
      {"not JSON", HttpResponse::ok("<html>maintenance</html>")},
      {"other platforms only",
       HttpResponse::ok(
           R"({"version":"1","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})")},
      {"key in another case",
       HttpResponse::ok(
           R"({"version":"1","platforms":{"Darwin-x86_64":{"url":"u","signature":"s"}}})")},
      {"redirect without a Location", HttpResponse::raw(302, {"Content-Length: 0"})},
  };
  for (const Case& c : cases) {
    HttpServer server;
    server.route("/stable/latest.json", c.response);
    Result<Release> release = fetch(server.base_url());
    ASSERT_FALSE(release) << c.name;
    EXPECT_EQ(release.error(), InstallError::no_download()) << c.name;
  }
}

// The body is read up to 1 MiB: a manifest padded to exactly that decodes, one byte more is no
// manifest, and a body without end is answered without being kept. The program's own stall limit
// applies, so only the cap can end the endless body here.
TEST(FetchRelease, TheManifestBodyIsCappedAtOneMebibyte) {
  constexpr size_t MEBIBYTE = 1024 * 1024;
  std::string padded = GOOD_MANIFEST;
  padded.resize(MEBIBYTE, ' ');
  struct Case {
    const char* name;
    HttpResponse response;
    bool decodes;
  } cases[] = {
      {"exactly 1 MiB", HttpResponse::ok(padded), true},
      {"1 MiB and one byte", HttpResponse::ok(padded + " "), false},
      {"white space without end",
       HttpResponse::endless_body(std::string(64 * 1024, ' '), std::chrono::milliseconds(0)),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<HttpServer>();
    server->route("/stable/latest.json", c.response);
    std::string base_url = server->base_url();
    std::optional<Result<Release>> release = vorly_test::finish_within<Result<Release>>(
        [base_url] { return fetch(base_url); }, [&] { server.reset(); });
    ASSERT_TRUE(release) << "the lookup did not end";
    EXPECT_EQ(release->ok(), c.decodes);
    if (release->ok()) {
      EXPECT_EQ(release->value().version, "1.4.0");
    } else {
      EXPECT_EQ(release->error(), InstallError::no_download());
    }
  }
}

// A cancel ends the lookup as Cancelled, also when the request would otherwise have failed: while
// the manifest trickles in or its server says nothing (the program's limits would hold either
// for minutes, so only the cancel ends them within the generous bound), and when it is already
// set as the request starts.
TEST(FetchRelease, ACancelEndsTheLookupAsCancelled) {
  struct Case {
    const char* name;
    HttpResponse response;
    bool cancel_at_start; // else once the request has arrived
  } cases[] = {
      {"the manifest trickles in", HttpResponse::endless_body(" ", std::chrono::milliseconds(100)),
       false},
      {"the server says nothing", HttpResponse::nothing(), false},
      {"the manifest is not found", HttpResponse::with_body(404, ""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = std::make_unique<HttpServer>();
    server->route("/stable/latest.json", c.response);
    Settings config = with_release_server(server->base_url());
    std::atomic<bool> cancel{c.cancel_at_start};
    std::thread canceller;
    if (!c.cancel_at_start)
      canceller = std::thread([&] {
        if (server->wait_for_requests(1)) cancel = true;
      });
    std::optional<Result<Release>> release = vorly_test::finish_within<Result<Release>>(
        [&] {
          HttpClient client = http_client(client_setup(config));
          return fetch_release(client, config, [&cancel] { return cancel.load(); });
        },
        [&] {
          if (canceller.joinable()) canceller.join();
          server.reset();
        },
        std::chrono::seconds(30));
    if (canceller.joinable()) canceller.join();
    EXPECT_TRUE(cancel);
    ASSERT_TRUE(release) << "the lookup did not end";
    ASSERT_FALSE(*release);
    EXPECT_EQ(release->error(), InstallError::cancelled());
  }
}

TEST(FetchRelease, TheClientServesAgainAfterAFailure) {
  HttpServer server;
  int calls = 0;
  server.route("/stable/latest.json", [&calls](const vorly_test::HttpRequest&) {
    return ++calls == 1 ? HttpResponse::with_body(503, "busy") : HttpResponse::ok(GOOD_MANIFEST);
  });
  Settings config = with_release_server(server.base_url());
  HttpClient client = http_client(client_setup(config));
  Result<Release> first = fetch_release(client, config);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), InstallError::no_download());
  Result<Release> second = fetch_release(client, config);
  ASSERT_TRUE(second);
  EXPECT_EQ(second.value().version, "1.4.0");
}

} // namespace
} // namespace vorly_installer
