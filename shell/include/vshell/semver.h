// Versions as semantic versioning defines them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vshell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release; // after "-", empty when there is none
  std::string build;       // after "+", empty when there is none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Three decimal numbers separated by "." (no leading zeros), then an optional pre-release part
// after "-" and optional build metadata after "+", as semantic versioning defines them.
std::optional<SemVer> parse_semver(std::string_view text);

} // namespace vshell
