// The release manifest: the JSON document that the release server serves for a channel, and
// its strict decoding.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorly_installer {

inline constexpr const char* CHANNEL = "stable";
inline constexpr const char* PLATFORM_KEY = "darwin-x86_64";

// The deepest nesting of arrays and objects a manifest may have. The top-level value is at
// depth 1, a member of it at depth 2, and so on; skipped values count like any other.
inline constexpr int MANIFEST_MAX_DEPTH = 127;

// One platform's download.
struct PlatformFile {
  std::string url;
  std::string signature; // base64 text of the archive's whole minisign signature file

  bool operator==(const PlatformFile&) const = default;
};

struct Manifest {
  std::string version;
  std::map<std::string, PlatformFile> platforms; // keyed by platform key

  bool operator==(const Manifest&) const = default;
};

// Decodes a manifest body, or gives none when the body breaks any of these rules:
// - exactly one RFC 8259 JSON value, with only space, tab, line feed and carriage return around
//   it (no byte-order mark, nothing after it; no comments, trailing commas or bare words);
// - the top level is an object with a string `version` and an object `platforms`, each exactly
//   once, or an array of exactly those two values in that order; other keys are skipped
//   whatever their value;
// - every member of `platforms` is an object with the strings `url` and `signature`, each
//   exactly once (other keys skipped), or an array of exactly two strings (url, signature); a
//   platform key that occurs twice keeps its later entry;
// - every key, and the `version`, `url` and `signature` strings, are valid UTF-8 once their
//   escapes are resolved (so an unpaired surrogate escape such as \ud800 fails there); skipped
//   strings need only be well-formed JSON strings; a raw control character fails in any string;
// - arrays and objects nest at most MANIFEST_MAX_DEPTH deep.
// Keys are compared byte for byte after unescaping. No text describes a failure. Pure; any
// thread.
std::optional<Manifest> decode_manifest(std::string_view body);

} // namespace vorly_installer
