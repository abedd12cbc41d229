#include <gtest/gtest.h>

#include "release/download_reports.h"

namespace vorly_installer {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(DownloadReports, ThrottlesTo80MillisecondsAndAlwaysReportsTheKnownTotal) {
  const auto t0 = DownloadReports::Clock::time_point{} + std::chrono::hours(1);
  struct Step {
    nanoseconds at;
    std::uint64_t received;
    bool reported;
  };
  const struct Case {
    std::optional<std::uint64_t> total;
    std::vector<Step> steps;
  } cases[] = {
      // The first report goes out at once; then only after 80 ms (exactly 80 ms counts).
      {1000,
       {{milliseconds(0), 0, true},
        {milliseconds(10), 100, false},
        {milliseconds(79), 200, false},
        {milliseconds(80), 300, true},
        {nanoseconds(milliseconds(159).count() * 1000000 + 999999), 400, false},
        {milliseconds(160), 500, true},
        {milliseconds(161), 1000, true}}},
      // A known total of 0 is reached by the first report itself.
      {0, {{milliseconds(0), 0, true}, {milliseconds(1), 0, true}}},
      // Unknown size: nothing is forced at the end.
      {std::nullopt,
       {{milliseconds(0), 0, true},
        {milliseconds(50), 10, false},
        {milliseconds(90), 20, true},
        {milliseconds(100), 30, false}}},
      // A clock reading before the last report counts as no time passed.
      {std::nullopt, {{milliseconds(100), 0, true}, {milliseconds(0), 5, false}}},
  };
  for (const Case& c : cases) {
    DownloadReports reports(c.total);
    for (const Step& step : c.steps)
      EXPECT_EQ(reports.due(step.received, t0 + step.at), step.reported)
          << "at " << step.at.count() << " ns, received " << step.received;
  }
}

} // namespace
} // namespace vorly_installer
