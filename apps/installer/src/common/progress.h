// The one event the program sends its page, "install-progress", and its payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vshell {
class AppHandle;
}

namespace vorly_installer {

inline constexpr const char* PROGRESS_EVENT = "install-progress";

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

// The payload as compact JSON text, e.g. {"step":"download","received":0,"total":null}.
std::string progress_payload(const InstallProgress& progress);

// Sends one event to the page; callable from any thread. Returns false when it was not delivered;
// callers go on either way.
bool emit_progress(const vshell::AppHandle& app, const InstallProgress& progress);

} // namespace vorly_installer
