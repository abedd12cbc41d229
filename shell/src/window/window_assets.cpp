// Serving the built-in page files. No GTK: the scheme handler moves these answers into WebKit.
#include "vshell/window_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace vshell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// Replaces each maximal ill-formed subpart with one U+FFFD, the way the Unicode standard
// recommends and browsers do.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    auto byte = static_cast<unsigned char>(in[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    std::size_t length = 0;
    // The narrowed second-byte ranges follow the well-formed UTF-8 table: E0 and F0 exclude
    // overlong forms, ED excludes surrogates, F4 excludes values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (byte >= 0xC2 && byte <= 0xDF)
      length = 2;
    else if (byte == 0xE0)
      length = 3, low = 0xA0;
    else if (byte >= 0xE1 && byte <= 0xEC)
      length = 3; // NOLINT(bugprone-branch-clone): a branch per row of the well-formed UTF-8 table
    else if (byte == 0xED)
      length = 3, high = 0x9F;
    else if (byte >= 0xEE && byte <= 0xEF)
      length = 3;
    else if (byte == 0xF0)
      length = 4, low = 0x90;
    else if (byte >= 0xF1 && byte <= 0xF3)
      length = 4;
    else if (byte == 0xF4)
      length = 4, high = 0x8F;
    // Bytes that fit no row (80 to C1 and F5 to FF) each become one U+FFFD on their own.
    if (length == 0) {
      append_replacement(out);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (; j < i + length; ++j) {
      if (j >= in.size()) break;
      auto next = static_cast<unsigned char>(in[j]);
      bool ok = j == i + 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!ok) break;
    }
    if (j == i + length) {
      out.append(in.substr(i, length));
    } else {
      append_replacement(out);
    }
    // On a bad or missing continuation byte, the bytes read so far form one ill-formed subpart and
    // scanning resumes at the offending byte, so E2 82 41 gives U+FFFD then "A".
    i = j;
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_html_document(std::string_view data) {
  // A leading byte order mark and whitespace are skipped; the tag, in any case, must then be
  // followed by ">" or whitespace, so "<!DOCTYPE html>" matches but "<htmlx" and a text ending
  // right after the tag do not.
  if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  std::size_t start = data.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return false;
  data.remove_prefix(start);
  for (std::string_view tag : {"<!doctype html", "<html"}) {
    if (starts_with_ignoring_case(data, tag) && data.size() > tag.size()) {
      char after = data[tag.size()];
      if (after == '>' || after == ' ' || after == '\t' || after == '\r' || after == '\n' ||
          after == '\f')
        return true;
    }
  }
  return false;
}

std::vector<std::string_view> split_sources(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = text.find_first_not_of(" \t\r\n\f", i);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\r\n\f", start);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    i = end;
  }
  return parts;
}

} // namespace

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" followed by two hex digits of either case becomes that byte, so "%2F" gives "/"; any
    // other "%" is kept. The result is then repaired, so "%FF" ends up as U+FFFD.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return utf8_lossy(bytes);
}

std::string request_path(std::string_view origin, std::string_view url) {
  // Query and fragment are cut first. Only a URL equal to the origin or continuing with "/" after
  // it yields a path; any other URL gives the empty path. One trailing slash is dropped, so origin
  // + "/docs/" gives "/docs".
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/'))
    path = url.substr(origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  return percent_decode_lossy(path);
}

std::string policy_with_script_sources(std::string_view csp,
                                       std::span<const std::string_view> extra_script_sources) {
  std::string out;
  bool script_src_seen = false;
  auto write_directive = [&out](std::string_view name,
                                const std::vector<std::string_view>& sources) {
    if (!out.empty()) out += "; ";
    out.append(name);
    for (std::string_view source : sources) {
      out += ' ';
      out.append(source);
    }
  };
  std::size_t start = 0;
  // Splits at each ";" and rewrites each non-empty directive with single spaces; the `<=` lets the
  // text after the last ";" be handled. Extra sources follow the existing ones of every script-src
  // directive, and when there is none a new one is appended at the end. For example "default-src
  // 'self';script-src  'self'" with source s gives "default-src 'self'; script-src 'self' s".
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    std::vector<std::string_view> words = split_sources(csp.substr(start, end - start));
    if (!words.empty()) {
      std::string_view name = words.front();
      std::vector<std::string_view> sources(words.begin() + 1, words.end());
      if (name == "script-src") {
        script_src_seen = true;
        sources.insert(sources.end(), extra_script_sources.begin(), extra_script_sources.end());
      }
      write_directive(name, sources);
    }
    start = end + 1;
  }
  if (!script_src_seen && !extra_script_sources.empty())
    write_directive("script-src", {extra_script_sources.begin(), extra_script_sources.end()});
  return out;
}

std::string content_type_of(std::string_view path, std::string_view data) {
  // Content wins over the name: data starting with the WOFF2 signature or looking like an HTML
  // document is typed by that. Otherwise the lowercased extension after the last dot of the last
  // segment decides, so "/a/b.JS" is text/javascript; no dot or an unknown extension gives
  // application/octet-stream.
  if (data.starts_with("wOF2")) return "application/font-woff";
  if (is_html_document(data)) return "text/html";

  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  std::string extension;
  if (dot != std::string_view::npos) {
    for (char c : name.substr(dot + 1))
      extension += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> types{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"woff2", "application/font-woff"},
      {"txt", "text/plain"},
  }};
  for (const auto& [ext, type] : types)
    if (extension == ext) return std::string(type);
  return "application/octet-stream";
}

// Decodes in 16 KiB rounds, appending each round's output; NEEDS_MORE_OUTPUT only means the buffer
// filled. Since all input is given at once, any other unfinished result means a cut-short stream
// or an error and gives nothing.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  std::array<std::uint8_t, 16384> buffer;
  for (;;) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt; // bytes after the end of the stream
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt; // an error, or the stream ended early
  }
}

std::optional<AssetResponse> serve_asset(const PageAssets& assets, std::string_view csp,
                                         std::string_view origin, std::string_view url,
                                         bool add_script_sources) {
  std::string path = request_path(origin, url);
  // An empty path, from the origin itself or a URL outside it, means the index page; one leading
  // "/" is removed here and added back by the lookup.
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  auto find = [&assets](std::string key) -> const Asset* {
    if (!key.starts_with('/')) key.insert(0, "/");
    auto found = std::find_if(assets.files.begin(), assets.files.end(),
                              [&key](const Asset& asset) { return asset.path == key; });
    return found == assets.files.end() ? nullptr : &*found;
  };
  // Tried in order, so "docs" looks for "/docs", "/docs.html", "/docs/index.html" and finally
  // "/index.html"; every unknown path falls back to the index page.
  const Asset* asset = find(path);
  if (!asset) asset = find(path + ".html");
  if (!asset) asset = find(path + "/index.html");
  if (!asset) asset = find("index.html");
  if (!asset) return std::nullopt;

  std::optional<std::string> body = brotli_decompress(asset->brotli);
  if (!body) return std::nullopt;

  AssetResponse response;
  response.path = std::string(asset->path);
  response.content_type = content_type_of(asset->path, *body);
  response.body = std::move(*body);
  // Only .html assets get a policy, and only when one is configured; with additions allowed, the
  // sources are the asset set's script hashes followed by those listed for this asset's path.
  if (ends_with(asset->path, ".html") && !csp.empty()) {
    std::vector<std::string_view> sources;
    if (add_script_sources) {
      sources.assign(assets.script_hashes.begin(), assets.script_hashes.end());
      for (const HtmlScriptHashes& page : assets.html_script_hashes)
        if (page.path == asset->path)
          sources.insert(sources.end(), page.hashes.begin(), page.hashes.end());
    }
    response.content_security_policy = policy_with_script_sources(csp, sources);
  }
  return response;
}

} // namespace vshell
