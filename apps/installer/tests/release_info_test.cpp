// release_info through the harness, as the page calls it, against loopback release servers; and
// the release it caches, through the headless shell.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "common/install_error.h"
#include "common/settings.h"
#include "fixtures/harness.h"
#include "fixtures/http_server.h"
#include "fixtures/scratch.h"
#include "fixtures/slow_lookup.h"
#include "main/dispatcher.h"
#include "main/installer.h"
#include "vshell/headless.h"
#include "vshell/runtime.h"

namespace vorly_installer {
namespace {

using vorly_test::HttpResponse;
using vorly_test::HttpServer;

// Tests compare whole output lines, so this text and NO_DOWNLOAD_TEXT must match the rejection
// exactly; NETWORK_TEXT is used when no usable response arrived, and NO_DOWNLOAD_TEXT when a
// response came but held no release.
const std::string NETWORK_TEXT = "Check your internet connection and try again.";
const std::string NO_DOWNLOAD_TEXT =
    "There is no Mac download right now. Try again in a little while.";

// Builds a manifest with one darwin-x86_64 entry; Json::dump quotes and escapes the version and
// URL, so any string embeds as a valid JSON string, e.g. "1.4.0" yields
// {"version":"1.4.0","platforms":{...}}.
std::string manifest(const std::string& version, const std::string& archive_url) {
  return R"({"version":)" + vshell::Json(version).dump() +
         R"(,"platforms":{"darwin-x86_64":{"url":)" + vshell::Json(archive_url).dump() +
         R"(,"signature":"c2lnbmF0dXJl"}}})";
}

// Each test gets its own scratch directory and loopback server; the harness is pointed at them
// through flags and environment in call().
class ReleaseInfo : public ::testing::Test {
protected:
  vorly_test::ScratchDir scratch;
  // Passed as --system-applications; no app copy exists here unless a test creates one, which is
  // why most replies carry starts_with_computer true.
  std::string system = scratch / "Applications";
  std::string home = scratch / "home";
  HttpServer server;
  // Appended after the base flags on every call(), so a test can set options such as the stall
  // limit once for all its cases.
  std::vector<std::string> extra_flags; // for the harness

  // Serves a manifest whose archive is server/archive.tar.gz, answered by `archive_head`.
  void serve_release(HttpResponse archive_head, const std::string& version = "1.4.0") {
    // The manifest's archive URL points back at this same server, so both requests land in
    // server.requests().
    server.route("/stable/latest.json",
                 HttpResponse::ok(manifest(version, server.url("/archive.tar.gz"))));
    server.route("/archive.tar.gz", std::move(archive_head));
  }

  // Runs one release_info call in a fresh harness and returns its output line as written.
  std::string call(const std::string& base_url, std::optional<std::string> home_value) {
    // A nullopt value leaves the variable unset in the child, as the "HOME unset" cases rely on;
    // the proxy variables are unset so requests to the loopback servers are not sent through any
    // proxy from the test's environment.
    std::map<std::string, std::optional<std::string>> env{{"HOME", home_value},
                                                          {"TMPDIR", scratch.path()}};
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"})
      env[name] = std::nullopt;
    std::vector<std::string> flags{"--release-base-url", base_url, "--system-applications", system};
    flags.insert(flags.end(), extra_flags.begin(), extra_flags.end());
    vorly_test::Harness harness(flags, env);
    // Request id 1 is the id that resolved() and rejected() put into the expected line.
    harness.send(1, "release_info", vshell::Json::object());
    auto reply = harness.reply_to(1);
    if (!reply) return "no reply"; // the harness is ended with the object
    // The harness exits with 0 whether the call resolved or rejected; only the output line tells
    // them apart.
    EXPECT_EQ(harness.wait_exit(), 0);
    // The last raw line is compared byte for byte, so key order, spacing and escapes in the reply
    // all matter.
    return harness.raw.back();
  }
  std::string call() { return call(server.base_url(), home); }

  static std::string resolved(const std::string& reply_json) {
    return R"({"id":1,"resolve":)" + reply_json + "}";
  }
  static std::string rejected(const std::string& text) {
    return R"({"id":1,"reject":)" + vshell::Json(text).dump() + "}";
  }
};

// One 512-byte Content-Length gives "bytes":512; with no installed copy the reply still says
// starts_with_computer true.
TEST_F(ReleaseInfo, ResolvesWithTheVersionSizeAndSignInDefault) {
  serve_release(HttpResponse::raw(200, {"Content-Length: 512"}, std::string(512, 'x')));
  EXPECT_EQ(call(), resolved(R"({"version":"1.4.0","bytes":512,"starts_with_computer":true})"));
  auto requests = server.requests();
  // Exactly two requests: the manifest GET, then a HEAD on the archive to read its size without
  // fetching it.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/stable/latest.json");
  EXPECT_EQ(requests[1].method, "HEAD");
  EXPECT_EQ(requests[1].target, "/archive.tar.gz");
  EXPECT_EQ(requests[1].header("User-Agent"), "vorly-setup/0.1.0");
  // Both requests arrive on the same server-side connection, so the client reuses one connection
  // for the manifest and the probe.
  EXPECT_EQ(requests[1].connection, requests[0].connection) << "one client serves both requests";
}

TEST_F(ReleaseInfo, WritesTheVersionWithJsonEscapes) {
  serve_release(HttpResponse::raw(200, {"Content-Length: 7"}),
                "2.0 \"beta\" \\ \x01\t\xC3\xA9\xE2\x80\xA8/");
  EXPECT_EQ(call(), resolved(R"({"version":"2.0 \"beta\" \\ \u0001\t)"
                             "\xC3\xA9\xE2\x80\xA8"
                             R"(/","bytes":7,"starts_with_computer":true})"));
}

// Worked readings: "+512" and padded values give 512, "0042" gives 42, the largest 64-bit value
// passes but one more gives null, and 0, negatives, junk and empty give null. Only the first
// Content-Length counts, even when a later one is valid. Status 403 and 405 give null while 206
// still counts.
TEST_F(ReleaseInfo, TakesTheSizeFromTheFirstContentLengthOfAGoodHead) {
  struct Case {
    const char* name;
    HttpResponse head;
    const char* bytes;
  } cases[] = {
      {"512", HttpResponse::raw(200, {"Content-Length: 512"}), "512"},
      {"+512", HttpResponse::raw(200, {"Content-Length: +512"}), "512"},
      {"0042", HttpResponse::raw(200, {"Content-Length: 0042"}), "42"},
      {"padded", HttpResponse::raw(200, {"Content-Length: \t 512 \t"}), "512"},
      {"no blank after the colon", HttpResponse::raw(200, {"content-length:512"}), "512"},
      {"largest", HttpResponse::raw(200, {"Content-Length: 18446744073709551615"}),
       "18446744073709551615"},
      {"one more", HttpResponse::raw(200, {"Content-Length: 18446744073709551616"}), "null"},
      {"0", HttpResponse::raw(200, {"Content-Length: 0"}), "null"},
      {"-1", HttpResponse::raw(200, {"Content-Length: -1"}), "null"},
      {"12a", HttpResponse::raw(200, {"Content-Length: 12a"}), "null"},
      {"lone +", HttpResponse::raw(200, {"Content-Length: +"}), "null"},
      {"empty", HttpResponse::raw(200, {"Content-Length:"}), "null"},
      {"first of two", HttpResponse::raw(200, {"Content-Length: 512", "Content-Length: 7"}), "512"},
      {"bad first of two", HttpResponse::raw(200, {"Content-Length: 12a", "Content-Length: 7"}),
       "null"},
      {"none (chunked)", HttpResponse::raw(200, {"Transfer-Encoding: chunked"}), "null"},
      {"405", HttpResponse::raw(405, {"Content-Length: 512"}), "null"},
      {"403", HttpResponse::raw(403, {"Content-Length: 512"}), "null"},
      {"206", HttpResponse::raw(206, {"Content-Length: 512"}), "512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps requests().back() tied to this case's probe.
    HttpServer release_server;
    release_server.route("/stable/latest.json",
                         HttpResponse::ok(manifest("1.4.0", release_server.url("/a.tar.gz"))));
    release_server.route("/a.tar.gz", c.head);
    EXPECT_EQ(call(release_server.base_url(), home),
              resolved(R"({"version":"1.4.0","bytes":)" + std::string(c.bytes) +
                       R"(,"starts_with_computer":true})"));
    // The probe is a HEAD even when its size comes out null.
    EXPECT_EQ(release_server.requests().back().method, "HEAD");
  }
}

// A 303 would normally turn the next request into a GET; the probe stays a HEAD on the second
// host, which sees exactly one request.
TEST_F(ReleaseInfo, MeasuresAnArchiveThatRedirectsToAnotherHostThere) {
  HttpServer download_host;
  download_host.route("/real.tar.gz", HttpResponse::raw(200, {"Content-Length: 777"}));
  serve_release(HttpResponse::redirect(303, download_host.url("/real.tar.gz")));
  EXPECT_EQ(call(), resolved(R"({"version":"1.4.0","bytes":777,"starts_with_computer":true})"));
  auto measured = download_host.requests();
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(measured[0].method, "HEAD");
}

// Every kind of failure to get a manifest response maps to the same network text.
TEST_F(ReleaseInfo, RejectsWithTheNetworkTextWhenTheManifestGetsNoResponse) {
  std::string gone_url;
  {
    HttpServer gone;
    // The server is destroyed when the block ends, so gone_url names an address nothing serves any
    // more.
    gone_url = gone.base_url();
  }
  // A redirect to a file URL is not followed into the local file; the call is rejected as if no
  // response came.
  server.route("/stable/latest.json", HttpResponse::redirect(302, "file:///etc/passwd"));
  HttpServer chain;
  // This chain is longer than the ten redirects FollowsTenRedirectsToTheManifest shows being
  // followed, so the redirect limit ends it before /never is reached.
  chain.redirect_chain("/stable/latest.json/hop", 11, server.url("/never"));
  chain.route("/stable/latest.json",
              HttpResponse::redirect(302, chain.url("/stable/latest.json/hop/1")));
  for (const std::string& base :
       {gone_url, std::string("file:///etc"), server.base_url(), chain.base_url()}) {
    EXPECT_EQ(call(base, home), rejected(NETWORK_TEXT)) << base;
  }
}

// Every request gives up after a second without a byte here, and the manifest request and the
// size probe after four seconds in all: the call is answered whichever request stalls, or
// trickles in (a piece every quarter of a second) for longer than that.
TEST_F(ReleaseInfo, IsAnsweredWhenARequestStallsOrTrickles) {
  // With a one-second stall limit, each case below ends within seconds instead of hanging the
  // call.
  extra_flags = {"--stall-seconds", "1"};
  std::string whole = manifest("1.4.0", server.url("/archive.tar.gz"));
  // The head announces the whole manifest's length but only half the body is sent, and with stall
  // set the client is left waiting for the rest.
  HttpResponse half_manifest = HttpResponse::raw(
      200, {"Content-Length: " + std::to_string(whole.size())}, whole.substr(0, whole.size() / 2));
  half_manifest.stall = true;
  const auto pace = std::chrono::milliseconds(250);
  // The head has no closing blank line, so endless_head can keep appending header lines to it.
  const std::string good_head = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n";
  // A redirect whose head takes about two seconds; three of them lead to the manifest.
  auto slow_redirect = [&](const std::string& path) {
    HttpResponse hop;
    hop.head = "HTTP/1.1 302 Found\r\nLocation: " + server.url(path) + "\r\nContent-Length: 0\r\n";
    hop.open_head = true;
    hop.body.assign(8, "X-Padding: x\r\n");
    hop.body.push_back("\r\n");
    hop.gap = pace;
    return hop;
  };
  server.route("/hop/1", slow_redirect("/hop/2"));
  server.route("/hop/2", slow_redirect("/manifest.json"));
  server.route("/manifest.json", HttpResponse::ok(whole));
  struct Case {
    const char* name;
    HttpResponse manifest;
    HttpResponse archive_head;
    std::string reply;
  } cases[] = {
      {"the size probe gets nothing", HttpResponse::ok(whole), HttpResponse::nothing(),
       resolved(R"({"version":"1.4.0","bytes":null,"starts_with_computer":true})")},
      {"the manifest gets nothing", HttpResponse::nothing(), HttpResponse::nothing(),
       rejected(NETWORK_TEXT)},
      {"the manifest body stops half way", half_manifest, HttpResponse::nothing(),
       rejected(NETWORK_TEXT)},
      {"the manifest body trickles a byte at a time", HttpResponse::endless_body(" ", pace),
       HttpResponse::nothing(), rejected(NETWORK_TEXT)},
      {"the manifest head trickles a header line at a time",
       HttpResponse::endless_head(good_head, "X-Padding: x\r\n", pace), HttpResponse::nothing(),
       rejected(NETWORK_TEXT)},
      {"the manifest comes after slow redirects", slow_redirect("/hop/1"), HttpResponse::nothing(),
       rejected(NETWORK_TEXT)},
      {"the size probe's head trickles a header line at a time", HttpResponse::ok(whole),
       HttpResponse::endless_head(good_head, "X-Padding: x\r\n", pace),
       resolved(R"({"version":"1.4.0","bytes":null,"starts_with_computer":true})")},
  };
  // The same server is reused and its two routes are replaced for each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing size probe answer still resolves, with "bytes":null; only a manifest failure
    // rejects the call.
    server.route("/stable/latest.json", c.manifest);
    server.route("/archive.tar.gz", c.archive_head);
    EXPECT_EQ(call(), c.reply);
  }
}

// A host name whose lookup never ends: the manifest request and the size probe still end by the
// stall limit (a second here), so the call is answered. The wait is generous; the lookup itself
// would hold the call for ever.
TEST_F(ReleaseInfo, IsAnsweredWhenAHostNameIsNeverFound) {
  struct Case {
    const char* name;
    bool manifest_host_slow; // else the archive's host is
    std::string reply;
  } cases[] = {
      {"the manifest's host", true, rejected(NETWORK_TEXT)},
      {"the archive's host", false,
       resolved(R"({"version":"1.4.0","bytes":null,"starts_with_computer":true})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorly_test::SlowLookup slow;
    server.route("/stable/latest.json",
                 HttpResponse::ok(manifest("1.4.0", slow.url("/archive.tar.gz"))));
    // The environment starts from slow.env() and adds HOME and TMPDIR; unlike call(), it leaves
    // the proxy variables as slow.env() gives them.
    std::map<std::string, std::optional<std::string>> env = slow.env();
    env["HOME"] = home;
    env["TMPDIR"] = scratch.path();
    // With manifest_host_slow the manifest itself is on the slow host and the call rejects;
    // otherwise only the archive URL is, and the call resolves with a null size.
    vorly_test::Harness harness({"--release-base-url",
                                 c.manifest_host_slow ? slow.url() : server.base_url(),
                                 "--system-applications", system, "--stall-seconds", "1"},
                                env);
    harness.send(1, "release_info", vshell::Json::object());
    // The other case still runs when one is not answered; its harness is ended with the object.
    if (!harness.reply_to(1, std::chrono::seconds(30))) {
      ADD_FAILURE() << "no answer";
      continue;
    }
    EXPECT_EQ(harness.raw.back(), c.reply);
    // A zero wait checks that the never-ending lookup had already begun, so the answer came from
    // the stall limit and not from skipping the host.
    EXPECT_TRUE(slow.wait_until_started(std::chrono::seconds(0)));
    EXPECT_EQ(harness.wait_exit(), 0);
  }
}

// One 301 plus nine 307 hops make ten redirects, and the chain server sees exactly ten requests
// before the manifest is fetched from server.
TEST_F(ReleaseInfo, FollowsTenRedirectsToTheManifest) {
  serve_release(HttpResponse::raw(200, {"Content-Length: 5"}));
  HttpServer chain;
  chain.route("/stable/latest.json", HttpResponse::redirect(301, chain.url("/hop/0")));
  chain.redirect_chain("/hop", 9, server.url("/stable/latest.json"), 307);
  EXPECT_EQ(call(chain.base_url(), home),
            resolved(R"({"version":"1.4.0","bytes":5,"starts_with_computer":true})"));
  EXPECT_EQ(chain.requests().size(), 10u);
}

// Each case gets a response that holds no usable release, so the no-download text is used rather
// than the network text; contrast the stalled half manifest earlier, which is rejected as a
// network failure.
TEST_F(ReleaseInfo, RejectsWithTheNoDownloadTextWithoutAUsableRelease) {
  struct Case {
    const char* name;
    HttpResponse response;
  } cases[] = {
      {"204", HttpResponse::raw(204, {})},
      {"404", HttpResponse::with_body(404, "not here")},
      {"empty 200", HttpResponse::ok("")},
      {"cut body", HttpResponse::cut(manifest("1", "http://x/a").substr(0, 30), 400)},
      {"no darwin-x86_64 entry",
       HttpResponse::ok(
           R"({"version":"1","platforms":{"darwin-arm64":{"url":"u","signature":"s"}}})")},
  };
  for (const Case& c : cases) {
    HttpServer release_server;
    release_server.route("/stable/latest.json", c.response);
    EXPECT_EQ(call(release_server.base_url(), home), rejected(NO_DOWNLOAD_TEXT)) << c.name;
    // A failed manifest lookup stops the call before any HEAD probe.
    EXPECT_EQ(release_server.requests().size(), 1u) << "no size probe after a failed lookup";
  }
}

// The table shows starts_with_computer is true whenever no copy is installed. With a copy it is
// true only when an absolute HOME holds an agent path that exists as a file, folder or live link;
// a dangling link, or an unset, empty or relative HOME, gives false.
TEST_F(ReleaseInfo, StartsWithComputerFollowsTheInstalledCopyAndItsLaunchAgent) {
  serve_release(HttpResponse::raw(200, {"Content-Length: 9"}));
  std::string agent = home + "/Library/LaunchAgents/Vorly.plist";
  struct Case {
    const char* name;
    bool system_copy;
    bool home_copy;
    const char* agent_kind; // "file", "dir", "link", "dangling" or "" for none
    std::optional<std::string> home_value;
    bool expected;
  } cases[] = {
      {"no copy, no agent", false, false, "", home, true},
      {"no copy, agent", false, false, "file", home, true},
      {"no copy, HOME unset", false, false, "", std::nullopt, true},
      {"copy and agent", true, false, "file", home, true},
      {"copy in home and agent", false, true, "file", home, true},
      {"copy without agent", true, false, "", home, false},
      {"copy, agent is a folder", true, false, "dir", home, true},
      {"copy, agent is a link", true, false, "link", home, true},
      {"copy, agent is a dangling link", true, false, "dangling", home, false},
      {"copy, HOME unset", true, false, "file", std::nullopt, false},
      {"copy, HOME empty", true, false, "file", std::string(), false},
      {"copy, HOME relative", true, false, "file", std::string("relative/home"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scratch place per case; system, home and agent are reassigned, and call() reads the
    // updated system member for --system-applications.
    vorly_test::ScratchDir place;
    system = place / "Applications";
    home = place / "home";
    agent = home + "/Library/LaunchAgents/Vorly.plist";
    std::optional<std::string> home_value = c.home_value;
    // The table captured the fixture's home before this loop, so an absolute value is swapped for
    // this case's home; an empty or relative value is passed as is.
    if (home_value && !home_value->empty() && (*home_value)[0] == '/') home_value = home;
    if (c.system_copy) vorly_test::make_bundle(system);
    if (c.home_copy) vorly_test::make_bundle(home + "/Applications");
    std::string kind = c.agent_kind;
    if (kind == "file") vorly_test::write_file(agent, "<plist/>");
    if (kind == "dir") vorly_test::make_dirs(agent);
    if (kind == "link" || kind == "dangling") {
      vorly_test::make_dirs(home + "/Library/LaunchAgents");
      std::string target = place / "real.plist";
      if (kind == "link") vorly_test::write_file(target, "<plist/>");
      // For "dangling" the link target is never written, so the link exists but resolves to
      // nothing.
      ASSERT_EQ(::symlink(target.c_str(), agent.c_str()), 0);
    }
    EXPECT_EQ(call(server.base_url(), home_value),
              resolved(std::string(R"({"version":"1.4.0","bytes":9,"starts_with_computer":)") +
                       (c.expected ? "true" : "false") + "}"));
  }
}

// The headless shell with the real dispatcher and Installer, for what the harness cannot show.
class ReleaseInfoState : public ::testing::Test {
protected:
  // The result of one invoke: whether it resolved, and its JSON payload.
  struct Answer {
    bool ok;
    std::string json;
  };

  // Registers the real dispatcher; the destructor waits for the shell to go idle so no answer
  // callback touches mutex or answers after they are destroyed.
  ReleaseInfoState() { builder.invoke_handler(dispatch_command); }
  ~ReleaseInfoState() override { vshell::wait_idle(); }

  // Manages an Installer whose settings point at the release server.
  void use_release_server(const std::string& base_url) {
    // Tests call this before building a HeadlessApp from builder, so the managed Installer is in
    // place when calls arrive.
    Settings config = build_settings();
    config.release_base_url = base_url;
    config.system_applications_dir = scratch / "Applications";
    installer = std::make_shared<Installer>(config);
    builder.manage(installer);
  }

  // Starts a release_info call; its answer is appended to `answers`.
  void start_call(const vshell::HeadlessApp& app) {
    // The callback locks mutex and notifies changed, so wait_answers can block on it from the test
    // thread.
    app.invoke("release_info", vshell::Json::object(), [this](bool ok, const std::string& json) {
      std::lock_guard lock(mutex);
      answers.push_back({ok, json});
      changed.notify_all();
    });
  }
  std::vector<Answer> wait_answers(size_t count) {
    std::unique_lock lock(mutex);
    // Waits with no timeout until at least count answers have been recorded.
    changed.wait(lock, [&] { return answers.size() >= count; });
    // Returns a copy of every answer so far in arrival order, so [1] after waiting for two is the
    // second answer.
    return answers;
  }

  // Declared before home, so the scratch directory exists when home builds HOME from its path.
  vorly_test::ScratchDir scratch;
  vorly_test::EnvVar home{"HOME", (scratch / "home").c_str()};
  std::shared_ptr<Installer> installer;
  vshell::Builder builder;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Answer> answers;
};

TEST_F(ReleaseInfoState, TwoOverlappingCallsBothAnswerAndOneReleaseStaysCached) {
  HttpServer server;
  // Atomic because the handler may serve both manifest requests at the same time.
  std::atomic<int> served{0};
  // Each manifest request waits until both have arrived, so the two calls overlap; each gets a
  // release of its own.
  server.route("/stable/latest.json", [&](const vorly_test::HttpRequest&) {
    // Blocks each manifest request until both have arrived, so the two calls are in flight
    // together.
    server.wait_for_requests(2);
    // The first reply served gets 1.0.0 and the second 2.0.0, each pointing at its own archive
    // route with a different size.
    std::string version = std::to_string(++served) + ".0.0";
    return HttpResponse::ok(manifest(version, server.url("/v" + version + ".tar.gz")));
  });
  server.route("/v1.0.0.tar.gz", HttpResponse::raw(200, {"Content-Length: 100"}));
  server.route("/v2.0.0.tar.gz", HttpResponse::raw(200, {"Content-Length: 200"}));
  use_release_server(server.base_url());
  vshell::HeadlessApp app(builder, {});
  start_call(app);
  start_call(app);
  std::vector<Answer> both = wait_answers(2);
  std::set<std::string> replies;
  for (const Answer& answer : both) {
    EXPECT_TRUE(answer.ok) << answer.json;
    replies.insert(answer.json);
  }
  EXPECT_EQ(replies, (std::set<std::string>{
                         R"({"version":"1.0.0","bytes":100,"starts_with_computer":true})",
                         R"({"version":"2.0.0","bytes":200,"starts_with_computer":true})"}));
  std::optional<Release> cached = installer->cached_release();
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->version == "1.0.0" || cached->version == "2.0.0") << cached->version;
  // The URL must match the cached version, so the cache holds one release whole rather than fields
  // mixed from both calls.
  EXPECT_EQ(cached->url, server.url("/v" + cached->version + ".tar.gz")) << "a whole release";
  EXPECT_EQ(cached->signature, "c2lnbmF0dXJl");
}

TEST_F(ReleaseInfoState, ASuccessfulCallReplacesTheCacheAndAFailedOneKeepsIt) {
  HttpServer server;
  server.route("/stable/latest.json",
               HttpResponse::ok(manifest("3.1.0", server.url("/archive.tar.gz"))));
  use_release_server(server.base_url());
  // Seeds an old release so the first call visibly replaces it.
  installer->store_release(Release{"0.9", "http://old/archive", "b2xk"});
  vshell::HeadlessApp app(builder, {});
  start_call(app);
  ASSERT_TRUE(wait_answers(1)[0].ok);
  EXPECT_EQ(installer->cached_release(),
            (Release{"3.1.0", server.url("/archive.tar.gz"), "c2lnbmF0dXJl"}));

  // The route is replaced so the second call's manifest request gets a 404.
  server.route("/stable/latest.json", HttpResponse::with_body(404, ""));
  start_call(app);
  Answer failed = wait_answers(2)[1];
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, vshell::Json(NO_DOWNLOAD_TEXT).dump());
  // The failed call leaves the release stored by the earlier successful call.
  EXPECT_EQ(installer->cached_release(),
            (Release{"3.1.0", server.url("/archive.tar.gz"), "c2lnbmF0dXJl"}));
}

TEST_F(ReleaseInfoState, WithoutTheInstallerStateTheCallIsRejectedBeforeAnyRequest) {
  HttpServer server;
  use_release_server(server.base_url());
  // bare has the dispatcher but no managed Installer; the one from use_release_server was managed
  // on builder, not bare.
  vshell::Builder bare;
  bare.invoke_handler(dispatch_command);
  vshell::HeadlessApp app(bare, {});
  start_call(app);
  Answer answer = wait_answers(1)[0];
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, vshell::Json(vshell::missing_state_text("state", "release_info")).dump());
  // The missing state is detected before any HTTP request reaches the server.
  EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace vorly_installer
