// When the archive download reports its progress: the first report at once, then at most one in
// any 80 ms while data arrives, and always one when a known size has been reached.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vorly_installer {

class DownloadReports {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::nanoseconds INTERVAL = std::chrono::milliseconds(80);

  explicit DownloadReports(std::optional<std::uint64_t> total) : total_(total) {}

  // Whether `received` bytes at `now` are to be reported; when so, `now` becomes the last report
  // time. The caller reads the clock afresh for each call.
  bool due(std::uint64_t received, Clock::time_point now) {
    bool reached = total_ && received >= *total_;
    // A reading before the last report counts as no time passed.
    bool waited = reported_ && now >= last_ && now - last_ >= INTERVAL;
    if (!reached && reported_ && !waited) return false;
    reported_ = true;
    last_ = now;
    return true;
  }

  std::optional<std::uint64_t> total() const { return total_; }

private:
  std::optional<std::uint64_t> total_;
  bool reported_ = false; // the last report time below is set
  Clock::time_point last_{};
};

} // namespace vorly_installer
