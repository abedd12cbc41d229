// The release manifest and its decoding.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorly_installer {

inline constexpr const char* PLATFORM_KEY = "darwin-x86_64";

struct PlatformFile {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;
  std::map<std::string, PlatformFile> platforms;
};

// The manifest in `body`, or none when it is not one.
std::optional<Manifest> decode_manifest(std::string_view body);

} // namespace vorly_installer
