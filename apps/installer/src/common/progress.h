// The steps of an install as the page is told of them, and where they are sent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vorly_installer {

struct InstallProgress {
  enum class Step { Download, Check, Closing, Install, Done, Cancelled, Failed };

  Step step;
  std::uint64_t received = 0;         // Download only
  std::optional<std::uint64_t> total; // Download only; none when the size is unknown
  std::string message;                // Failed only

  static InstallProgress download(std::uint64_t received, std::optional<std::uint64_t> total) {
    return {Step::Download, received, total, {}};
  }
  static InstallProgress check() { return {Step::Check, 0, {}, {}}; }
  static InstallProgress closing() { return {Step::Closing, 0, {}, {}}; }
  static InstallProgress install() { return {Step::Install, 0, {}, {}}; }
  static InstallProgress done() { return {Step::Done, 0, {}, {}}; }
  static InstallProgress cancelled() { return {Step::Cancelled, 0, {}, {}}; }
  static InstallProgress failed(std::string message) {
    return {Step::Failed, 0, {}, std::move(message)};
  }
};

// Receives each step as it happens: the program sends it to its page (progress_to_page), tests
// collect it. Called from the install task's and the installation step's threads, so it must be
// safe to call from any thread. A step that does not arrive changes nothing for the caller.
using ProgressSink = std::function<void(const InstallProgress&)>;

} // namespace vorly_installer
