// Serving the built-in page files to the web view.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "check.h"
#include "config/embedded.h"
#include "config/page_assets.h"
#include "reference.h"
#include "vshell/window_assets.h"

namespace {

constexpr std::string_view ORIGIN = "vshell://localhost";

const vshell::PageAssets TABLE{vorly_installer::PAGE_ASSETS, vorly_installer::SCRIPT_HASHES,
                               vorly_installer::HTML_SCRIPT_HASHES};

struct Entry {
  std::string plain;
  std::string content_type;
};

// The type the page relies on for each kind of file it has.
std::string_view type_of(std::string_view path) {
  static const std::map<std::string_view, std::string_view> by_ending{
      {".html", "text/html"}, {".js", "text/javascript"},
      {".css", "text/css"},   {".woff2", "application/font-woff"},
      {".txt", "text/plain"},
  };
  for (const auto& [ending, type] : by_ending)
    if (path.ends_with(ending)) return type;
  return {};
}

// The table's files as the page gets them, read once: one for each path of the build's list.
const std::map<std::string, Entry>& entries() {
  static const std::map<std::string, Entry> table = [] {
    std::map<std::string, Entry> files;
    for (const vshell::Asset& asset : TABLE.files) {
      std::optional<std::string> plain = vshell::brotli_decompress(asset.brotli);
      FUZZ_CHECK(plain && !type_of(asset.path).empty());
      files[std::string(asset.path)] = {*plain, std::string(type_of(asset.path))};
    }
    FUZZ_CHECK(files.size() == vorly_installer::PAGE_FILES.size());
    for (std::string_view path : vorly_installer::PAGE_FILES)
      FUZZ_CHECK(files.contains(std::string(path)));
    return files;
  }();
  return table;
}

std::optional<vshell::AssetResponse> serve(std::string_view url) {
  return vshell::serve_asset(TABLE, vorly_installer::SECURITY_POLICY, ORIGIN, url);
}

// The policy of the document: the built-in one with both script hashes in its script-src.
const std::string& document_policy() {
  static const std::string policy = [] {
    std::optional<vshell::AssetResponse> document = serve(std::string(ORIGIN) + "/index.html");
    FUZZ_CHECK(document && document->content_security_policy);
    const std::string& text = *document->content_security_policy;
    std::size_t script_src = text.find("script-src ");
    FUZZ_CHECK(script_src != std::string::npos);
    std::string_view directive = std::string_view(text).substr(script_src);
    directive = directive.substr(0, directive.find(';'));
    for (std::string_view hash : vorly_installer::SCRIPT_HASHES)
      FUZZ_CHECK(directive.find(hash) != std::string_view::npos);
    return text;
  }();
  return policy;
}

// Every answer is one table entry, whole, with its type; only the document carries the policy.
const std::string& check_answer(std::string_view url) {
  std::optional<vshell::AssetResponse> answer = serve(url);
  FUZZ_CHECK(answer);
  auto entry = entries().find(answer->path);
  FUZZ_CHECK(entry != entries().end());
  FUZZ_CHECK(answer->body == entry->second.plain);
  FUZZ_CHECK(answer->content_type == entry->second.content_type);
  if (answer->path == "/index.html")
    FUZZ_CHECK(answer->content_security_policy == document_policy());
  else
    FUZZ_CHECK(!answer->content_security_policy);
  return entry->first;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The entry that answers `url`, by the serving rules read apart: the URL up to "?" or "#"; the
// path after the origin (none off it); one trailing "/" off; percent-escapes decoded (bytes that
// are no UTF-8 cannot match the table's plain paths either way); empty is the document, else one
// leading "/" off; then the path, with ".html", with "/index.html", each with a "/" in front when
// it has none; at last the document.
std::string reference_entry(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.starts_with(ORIGIN) && (url.size() == ORIGIN.size() || url[ORIGIN.size()] == '/'))
    path = url.substr(ORIGIN.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex_digit(path[i + 1]) >= 0 &&
        hex_digit(path[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_digit(path[i + 1]) * 16 + hex_digit(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  if (decoded.empty()) return "/index.html";
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  for (const std::string& key : {decoded, decoded + ".html", decoded + "/index.html"}) {
    std::string rooted = key.starts_with('/') ? key : "/" + key;
    if (entries().contains(rooted)) return rooted;
  }
  return "/index.html";
}

std::string percent_escape(unsigned char byte) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  return {'%', HEX[byte >> 4], HEX[byte & 0x0F]};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  // The input as a URL, and as a path under the origin.
  const std::string& answered = check_answer(input);
  const std::string& under_origin = check_answer(std::string(ORIGIN) + std::string(input));
  FUZZ_CHECK(answered == reference_entry(input));
  FUZZ_CHECK(under_origin == reference_entry(std::string(ORIGIN) + std::string(input)));
  // A URL off the origin is answered with the document; a query or fragment changes nothing.
  if (!input.starts_with(ORIGIN)) FUZZ_CHECK(answered == "/index.html");
  if (input.find_first_of("?#") == std::string_view::npos) {
    FUZZ_CHECK(check_answer(std::string(ORIGIN) + std::string(input) + "?" + std::string(input)) ==
               under_origin);
    FUZZ_CHECK(check_answer(std::string(ORIGIN) + std::string(input) + "#") == under_origin);
  }
  // The request path is text.
  FUZZ_CHECK(vorly_fuzz::utf8_valid(vshell::request_path(ORIGIN, input)));

  // Built from the input: a table path with any of its bytes after the first percent-escaped, with
  // or without one trailing "/", and a query, finds that entry.
  if (size >= 1) {
    auto entry = std::next(entries().begin(), data[0] % entries().size());
    std::string url(ORIGIN);
    for (std::size_t i = 0; i < entry->first.size(); ++i) {
      auto byte = static_cast<unsigned char>(entry->first[i]);
      bool escape = i > 0 && i + 1 < size && data[i + 1] & 1; // the first "/" ends the origin
      url += escape ? percent_escape(byte) : std::string(1, static_cast<char>(byte));
    }
    if (data[0] & 0x80) url += "/";
    url += "?";
    url += input;
    FUZZ_CHECK(check_answer(url) == entry->first);
  }
  return 0;
}
