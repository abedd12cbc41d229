// The page's built-in files and how the shell answers the web view's requests for them. Pure
// functions, no GTK: the GTK backend only moves their answers into WebKit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vshell {

// One built-in file: its path (beginning with "/") and its bytes, Brotli-compressed.
struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

// The hashes of one HTML file's inline scripts, as content-security-policy sources.
struct HtmlScriptHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// Views of the program's constant tables; nothing is copied.
struct PageAssets {
  std::span<const Asset> files;
  // Sources ("'sha256-…'") of the page's external scripts, added to every HTML answer.
  std::span<const std::string_view> script_hashes;
  std::span<const HtmlScriptHashes> html_script_hashes;
};

struct AssetResponse {
  std::string path;                                   // the table entry that answered
  std::string content_type;                           // e.g. "text/html"
  std::string body;                                   // the plain bytes
  std::optional<std::string> content_security_policy; // only on HTML answers
};

// Answers a request for `url` (the full URL, query and fragment included) under the page origin
// `origin` (e.g. "vshell://localhost"). Every path that is not in the table is answered with
// "/index.html". Returns nothing when not even that is in the table, or when the entry's bytes
// are not valid Brotli. `csp` is the built-in policy (empty: no policy header); with
// `add_script_sources` the script hashes of the table are added to its "script-src".
std::optional<AssetResponse> serve_asset(const PageAssets& assets, std::string_view csp,
                                         std::string_view origin, std::string_view url,
                                         bool add_script_sources = true);

// The path part of the request, decoded, as the table look-up uses it ("" for the document).
std::string request_path(std::string_view origin, std::string_view url);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is, and byte sequences
// that are not UTF-8 are replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The policy of one HTML answer: `csp` split into directives, with `extra_script_sources`
// appended to "script-src" (a directive of its own when the policy has none), written as name
// and sources separated by single spaces and joined by "; ".
std::string policy_with_script_sources(std::string_view csp,
                                       std::span<const std::string_view> extra_script_sources);

// The type of `data` found at `path`: by its signature when one is recognised (an HTML document,
// a WOFF2 font), else by the extension of `path`.
std::string content_type_of(std::string_view path, std::string_view data);

// Decompresses a Brotli stream; nothing when it is not a complete, valid stream.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed);

} // namespace vshell
