// The archive download against the loopback server: the bytes and their hash, the progress it
// reports, and how each way of failing ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/http_server.h"
#include "release/archive_download.h"

namespace vorly_installer {
namespace {

using vorly_test::HttpResponse;
using vorly_test::HttpServer;

struct Report {
  std::uint64_t received;
  std::optional<std::uint64_t> total;
  bool operator==(const Report&) const = default;
};

TEST(ArchiveDownload, ReceivesHashesAndReportsOrEndsAsTheResponseSays) {
  std::string archive;
  for (int i = 0; i < 200'000; ++i) archive += static_cast<char>(i * 7 % 256);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < archive.size(); at += 50'000)
    pieces.push_back(archive.substr(at, 50'000));
  struct Row {
    const char* name;
    HttpResponse response;
    bool cancel;
    std::optional<InstallError> error; // none: the whole archive
    std::optional<Report> first;       // the first report, if any
  } rows[] = {
      {"known length", HttpResponse::ok(archive), false, std::nullopt, Report{0, archive.size()}},
      {"chunked", HttpResponse::chunked(pieces), false, std::nullopt, Report{0, std::nullopt}},
      {"not found", HttpResponse::with_body(404, "gone"), false, InstallError::no_download(),
       std::nullopt},
      {"cut short", HttpResponse::cut(archive.substr(0, 1000), archive.size()), false,
       InstallError::network(), Report{0, archive.size()}},
      {"cancelled", HttpResponse::ok(archive), true, InstallError::cancelled(), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpServer server;
    server.route("/a.tar.gz", row.response);
    HttpClient client = http_client(client_setup(build_settings()));
    std::vector<Report> reports;
    Result<DownloadedArchive> result = download_archive(
        client, server.url("/a.tar.gz"), [&row] { return row.cancel; },
        [&reports](std::uint64_t received, std::optional<std::uint64_t> total) {
          reports.push_back({received, total});
        });
    if (row.first) {
      ASSERT_FALSE(reports.empty());
      EXPECT_EQ(reports.front(), *row.first);
    } else {
      EXPECT_TRUE(reports.empty());
    }
    if (row.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *row.error);
      continue;
    }
    ASSERT_TRUE(result) << user_message(result.error());
    EXPECT_EQ(result.value().bytes, archive);
    DataHasher whole;
    whole.update(archive);
    EXPECT_EQ(result.value().hash, whole.finish());
    // A known size reached is always reported; without one, reports stay throttled to the end.
    if (row.first->total) {
      EXPECT_EQ(reports.back(), (Report{archive.size(), archive.size()}));
    }
    for (const Report& report : reports) EXPECT_EQ(report.total, row.first->total);
  }
}

} // namespace
} // namespace vorly_installer
