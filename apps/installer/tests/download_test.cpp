// Streaming a response body through stream_get, against the loopback server.
#include <gtest/gtest.h>

#include <atomic>

#include "fixtures/bounded.h"
#include "fixtures/http_server.h"
#include "release/download.h"

namespace vorly_installer {
namespace {

using namespace std::chrono_literals;
using vorly_test::HttpResponse;
using vorly_test::HttpServer;

// Records the hooks' calls in order: "response:N" (or "response:none"), then "chunk:TEXT".
struct Trace {
  // One entry per hook call in order: "response:N", or "response:none" when no length is known,
  // then "chunk" for each piece.
  std::vector<std::string> calls;
  // All chunks joined, so the body can be compared whole however it was split.
  std::string body;
  // Counts should_stop calls, so tests can show polling went on while no data came.
  int polls = 0;
  DownloadHooks hooks;

  Trace() {
    // Returning true accepts the body; a hook returning false ends the download as Stopped with no
    // chunk.
    hooks.on_response = [this](std::optional<std::uint64_t> total) {
      calls.push_back("response:" + (total ? std::to_string(*total) : std::string("none")));
      return true;
    };
    // Returning false here stops after the current piece.
    hooks.on_chunk = [this](std::string_view chunk) {
      calls.push_back("chunk");
      body.append(chunk);
      return true;
    };
    // Never asks to stop unless a test replaces it.
    hooks.should_stop = [this] {
      ++polls;
      return false;
    };
  }
};

// Default settings with a shorter stall limit, so a stalled body fails in seconds.
ClientSetup stalling_after(std::chrono::milliseconds stall) {
  ClientSetup setup = client_setup(build_settings());
  setup.stall_limit = stall;
  return setup;
}

// Each call builds a fresh client unless a test reuses one itself.
DownloadEnd download(const std::string& url, Trace& trace,
                     ClientSetup setup = client_setup(build_settings())) {
  HttpClient client = http_client(setup);
  return stream_get(client, url, trace.hooks);
}

// Fixed length gives 12, chunked gives none, an empty body gives 0, and a 307 is followed to
// /known; the response hook fires once, so the redirect itself is never reported.
TEST(Download, HandsOverTheAnnouncedLengthThenTheBody) {
  HttpServer server;
  HttpResponse pieces = HttpResponse::raw(200, {"Content-Length: 12"});
  pieces.body = {"abcd", "efgh", "ijkl"};
  pieces.gap = 20ms;
  server.route("/known", pieces);
  server.route("/chunked", HttpResponse::chunked({"abcd", "efgh", "ijkl"}, 20ms));
  server.route("/empty", HttpResponse::ok(""));
  server.route("/moved", HttpResponse::redirect(307, server.url("/known")));
  struct Case {
    const char* path;
    const char* first;
  } cases[] = {{"/known", "response:12"},
               {"/chunked", "response:none"},
               {"/empty", "response:0"},
               {"/moved", "response:12"}};
  for (const Case& c : cases) {
    Trace trace;
    EXPECT_EQ(download(server.url(c.path), trace), DownloadEnd::Complete) << c.path;
    ASSERT_FALSE(trace.calls.empty()) << c.path;
    EXPECT_EQ(trace.calls.front(), c.first) << c.path;
    EXPECT_EQ(std::count(trace.calls.begin(), trace.calls.end(), trace.calls.front()), 1);
    EXPECT_EQ(trace.body, std::string(c.path) == "/empty" ? "" : "abcdefghijkl") << c.path;
  }
}

// The 404 announces a body that never comes, so BadStatus must be decided from the head alone; a
// 302 without a Location also counts as a bad status.
TEST(Download, ABadStatusCallsNoHookAndReadsNoBody) {
  HttpServer server;
  HttpResponse missing = HttpResponse::raw(404, {"Content-Length: 1000000"});
  missing.stall = true; // its body never comes: reading it would hang
  server.route("/missing", missing);
  server.route("/nowhere", HttpResponse::raw(302, {"Content-Length: 0"}));
  server.route("/teapot", HttpResponse::with_body(500, "oops"));
  for (const char* path : {"/missing", "/nowhere", "/teapot"}) {
    Trace trace;
    EXPECT_EQ(download(server.url(path), trace), DownloadEnd::BadStatus) << path;
    // should_stop is polled while the head is awaited; the other hooks are never called.
    EXPECT_TRUE(trace.calls.empty()) << path;
  }
}

TEST(Download, NoResponseCallsNoHook) {
  HttpServer server;
  server.redirect_chain("/hop", 11, server.url("/file"));
  server.route("/file", HttpResponse::ok("x"));
  std::string gone_url;
  {
    // Destroyed at the brace, so gone_url points at a server no longer running.
    HttpServer gone;
    gone_url = gone.url("/file");
  }
  for (const std::string& url :
       {gone_url, server.url("/hop/0"), std::string("file:///etc/passwd"), std::string("no url")}) {
    Trace trace;
    EXPECT_EQ(download(url, trace), DownloadEnd::NoResponse) << url;
    EXPECT_TRUE(trace.calls.empty()) << url;
  }
}

// Each delivers "abcd" first, so the response hook and one chunk have run before the error: a
// connection cut short, a chunk size "g" that is not hex, and chunks closed without their last
// one.
TEST(Download, ABrokenBodyIsABodyErrorAfterTheResponse) {
  HttpServer server;
  server.route("/cut", HttpResponse::cut("abcd", 100));
  HttpResponse bad_chunks = HttpResponse::raw(200, {"Transfer-Encoding: chunked"});
  bad_chunks.body = {"4\r\nabcd\r\n", "g\r\nxyz\r\n"};
  server.route("/bad-chunks", bad_chunks);
  HttpResponse unended_chunks = HttpResponse::raw(200, {"Transfer-Encoding: chunked"});
  unended_chunks.body = {"4\r\nabcd\r\n"};
  unended_chunks.close = true;
  server.route("/unended-chunks", unended_chunks);
  for (const char* path : {"/cut", "/bad-chunks", "/unended-chunks"}) {
    Trace trace;
    EXPECT_EQ(download(server.url(path), trace), DownloadEnd::BodyError) << path;
    ASSERT_FALSE(trace.calls.empty()) << path;
    EXPECT_EQ(trace.calls.front().rfind("response:", 0), 0u) << path;
    EXPECT_EQ(trace.body, "abcd") << path;
  }
}

// The body never arrives; stopping once the response was recorded proves the hook fires before any
// byte and polling goes on while nothing comes.
TEST(Download, TheResponseIsReportedWhileTheBodyHasNotCome) {
  HttpServer server;
  HttpResponse silent = HttpResponse::raw(200, {"Content-Length: 5"});
  silent.stall = true;
  server.route("/silent", silent);
  // Stop as soon as the response was reported: the poll must come although no data does.
  Trace trace;
  trace.hooks.should_stop = [&trace] {
    ++trace.polls;
    return !trace.calls.empty();
  };
  EXPECT_EQ(download(server.url("/silent"), trace), DownloadEnd::Stopped);
  EXPECT_EQ(trace.calls, std::vector<std::string>{"response:5"});
  EXPECT_GE(trace.polls, 1);
}

// No head is ever sent; should_stop says yes on its second call. finish_within gives nothing if
// the download outlasts its bound, and its second argument tears the server down.
TEST(Download, StopsWhenAStopIsAskedWhileTheHeadHasNotCome) {
  auto server = std::make_unique<HttpServer>();
  server->route("/silent", HttpResponse::nothing());
  std::string url = server->url("/silent");
  Trace trace;
  trace.hooks.should_stop = [&trace] { return ++trace.polls >= 2; };
  std::optional<DownloadEnd> end = vorly_test::finish_within<DownloadEnd>(
      [&] { return download(url, trace); }, [&] { server.reset(); });
  ASSERT_TRUE(end) << "the download did not end";
  EXPECT_EQ(*end, DownloadEnd::Stopped);
  EXPECT_TRUE(trace.calls.empty());
}

// The second piece is a second away, so Stopped with only "abcd" shows the poll came between
// pieces.
TEST(Download, StopsWhenAStopIsAskedWhileNoDataComes) {
  HttpServer server;
  HttpResponse slow = HttpResponse::raw(200, {"Content-Length: 8"});
  slow.body = {"abcd", "efgh"};
  slow.gap = std::chrono::milliseconds(1000);
  slow.stall = true;
  server.route("/slow", slow);
  // Stop once the first piece is in; the second piece is still a second away.
  Trace trace;
  trace.hooks.should_stop = [&trace] { return !trace.body.empty(); };
  EXPECT_EQ(download(server.url("/slow"), trace), DownloadEnd::Stopped);
  EXPECT_EQ(trace.body, "abcd");
}

// The gap keeps the pieces apart, so the first chunk is "abcd" alone.
TEST(Download, AChunkHookCanStopAtOnce) {
  HttpServer server;
  HttpResponse pieces = HttpResponse::raw(200, {"Content-Length: 12"});
  pieces.body = {"abcd", "efgh", "ijkl"};
  pieces.gap = 50ms;
  server.route("/file", pieces);
  Trace trace;
  trace.hooks.on_chunk = [&trace](std::string_view chunk) {
    trace.body.append(chunk);
    return false;
  };
  EXPECT_EQ(download(server.url("/file"), trace), DownloadEnd::Stopped);
  EXPECT_EQ(trace.body, "abcd");
}

TEST(Download, AResponseHookCanRefuseTheBody) {
  HttpServer server;
  server.route("/file", HttpResponse::ok("abcd"));
  Trace trace;
  trace.hooks.on_response = [](std::optional<std::uint64_t>) { return false; };
  EXPECT_EQ(download(server.url("/file"), trace), DownloadEnd::Stopped);
  EXPECT_EQ(trace.body, "");
}

// bad_alloc leaves stream_get as it is rather than becoming a DownloadEnd; the same client then
// completes another download, so the throw left it usable.
TEST(Download, AHookThatThrowsEndsTheDownloadAndLeavesTheClientUsable) {
  HttpServer server;
  HttpResponse endless = HttpResponse::raw(200, {"Content-Length: 8"});
  endless.body = {"abcd"};
  endless.stall = true;
  server.route("/file", endless);
  server.route("/small", HttpResponse::ok("xy"));
  HttpClient client = http_client(client_setup(build_settings()));
  Trace trace;
  trace.hooks.on_chunk = [](std::string_view) -> bool { throw std::bad_alloc(); };
  EXPECT_THROW(stream_get(client, server.url("/file"), trace.hooks), std::bad_alloc);
  Trace again;
  EXPECT_EQ(stream_get(client, server.url("/small"), again.hooks), DownloadEnd::Complete);
  EXPECT_EQ(again.body, "xy");
}

// Both stall after their head, one after a piece and one before any data, and end as BodyError
// once the 1500 ms limit passes, with the hook and at least one poll done.
TEST(Download, ABodyThatStallsPastTheLimitFails) {
  HttpServer server;
  HttpResponse stalled = HttpResponse::raw(200, {"Content-Length: 8"});
  stalled.body = {"abcd"};
  stalled.stall = true;
  server.route("/stalled", stalled);
  HttpResponse silent = HttpResponse::raw(200, {"Transfer-Encoding: chunked"});
  silent.stall = true;
  server.route("/silent", silent);
  for (const char* path : {"/stalled", "/silent"}) {
    Trace trace;
    EXPECT_EQ(download(server.url(path), trace, stalling_after(1500ms)), DownloadEnd::BodyError)
        << path;
    ASSERT_FALSE(trace.calls.empty());
    EXPECT_EQ(trace.calls.front().rfind("response:", 0), 0u);
    EXPECT_GE(trace.polls, 1);
  }
}

// Each 300 ms gap is well within the 1500 ms limit, so the download completes.
TEST(Download, SlowDataWithinTheLimitDoesNotStall) {
  HttpServer server;
  HttpResponse slow = HttpResponse::chunked({"ab", "cd", "ef"}, std::chrono::milliseconds(300));
  server.route("/slow", slow);
  Trace trace;
  EXPECT_EQ(download(server.url("/slow"), trace, stalling_after(1500ms)), DownloadEnd::Complete);
  EXPECT_EQ(trace.body, "abcdef");
}

} // namespace
} // namespace vorly_installer
