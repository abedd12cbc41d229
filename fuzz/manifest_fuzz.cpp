// The release manifest's strict decoding.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "reference.h"
#include "release/manifest.h"

namespace {

using Json = nlohmann::json;
using vorly_fuzz::utf8_valid;
using vorly_installer::decode_manifest;
using vorly_installer::Manifest;
using vorly_installer::MANIFEST_MAX_DEPTH;

// JSON string literal; `ascii` writes every other character as \u escapes (surrogate pairs
// beyond the BMP).
std::string quoted(const std::string& text, bool ascii) { return Json(text).dump(-1, ' ', ascii); }

// `manifest` written out: as objects or in the positional forms, with `extra` as one more
// member of the top-level object.
std::string written(const Manifest& manifest, bool positional, bool ascii,
                    const std::string& extra = "") {
  std::string platforms = "{";
  for (const auto& [key, file] : manifest.platforms) {
    if (platforms.size() > 1) platforms += ",";
    platforms += quoted(key, ascii) + ":";
    platforms += positional
                     ? "[" + quoted(file.url, ascii) + "," + quoted(file.signature, ascii) + "]"
                     : "{\"signature\":" + quoted(file.signature, ascii) +
                           ",\"url\":" + quoted(file.url, ascii) + "}";
  }
  platforms += "}";
  if (positional && extra.empty())
    return "[" + quoted(manifest.version, ascii) + "," + platforms + "]";
  return "{\"platforms\":" + platforms + extra + ",\"version\":" + quoted(manifest.version, ascii) +
         "}";
}

// The deepest nesting of arrays and objects in a JSON text, strings passed over.
int depth_of(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Bytes made into UTF-8 text: every byte that would break it becomes "?".
std::string as_text(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t length = 1;
    while (length <= 4 && i + length <= bytes.size() && !utf8_valid(bytes.substr(i, length)))
      ++length;
    if (length <= 4 && i + length <= bytes.size()) {
      text += bytes.substr(i, length);
      i += length;
    } else {
      text += '?';
      ++i;
    }
  }
  return text;
}

// What the general JSON reader makes of a body the manifest decoder took, when it reads it at all
// (it refuses some values that are only skipped, such as a number beyond a double).
void check_against_json_reader(std::string_view body, const Manifest& manifest) {
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return;
  Json version = value.is_array() ? value[0] : value["version"];
  Json platforms = value.is_array() ? value[1] : value["platforms"];
  FUZZ_CHECK(version == manifest.version);
  FUZZ_CHECK(platforms.is_object() && platforms.size() == manifest.platforms.size());
  for (const auto& [key, file] : manifest.platforms) {
    FUZZ_CHECK(platforms.contains(key));
    const Json& entry = platforms[key];
    FUZZ_CHECK((entry.is_array() ? entry[0] : entry["url"]) == file.url);
    FUZZ_CHECK((entry.is_array() ? entry[1] : entry["signature"]) == file.signature);
  }
}

// Whether the general JSON reader can be held to a body: it refuses, where the manifest only
// skips them, numbers beyond a double, lone surrogate escapes and strings that are not UTF-8.
bool json_reader_applies(std::string_view body) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if ((c == 'e' || c == 'E') && i > 0 && digit(body[i - 1])) return false;
    if (c == '\\' && body.substr(i + 1, 2) == "ud") return false;
    if (c == '\\' && body.substr(i + 1, 2) == "uD") return false;
  }
  return std::count_if(body.begin(), body.end(), digit) < 300;
}

// A manifest that decodes is JSON (no raw control character but white space, and a text the
// general reader takes where it applies), has its texts as UTF-8, no deeper nesting than
// allowed, the same reading with other white space around it and none with anything else around
// it, and is decoded again from its own writing in every form.
void check_decoded(std::string_view body, const Manifest& manifest) {
  for (char c : body)
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r');
  if (json_reader_applies(body)) FUZZ_CHECK(Json::accept(body));
  FUZZ_CHECK(utf8_valid(manifest.version));
  for (const auto& [key, file] : manifest.platforms)
    FUZZ_CHECK(utf8_valid(key) && utf8_valid(file.url) && utf8_valid(file.signature));
  FUZZ_CHECK(depth_of(body) <= MANIFEST_MAX_DEPTH);
  FUZZ_CHECK(decode_manifest(" \t\r\n" + std::string(body) + "\n\r\t ") == manifest);
  FUZZ_CHECK(!decode_manifest(std::string(body) + "x"));
  FUZZ_CHECK(!decode_manifest(std::string(body) + '\0'));
  FUZZ_CHECK(!decode_manifest("\xEF\xBB\xBF" + std::string(body)));
  check_against_json_reader(body, manifest);
  for (bool positional : {false, true})
    for (bool ascii : {false, true})
      FUZZ_CHECK(decode_manifest(written(manifest, positional, ascii)) == manifest);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (std::optional<Manifest> manifest = decode_manifest(input)) check_decoded(input, *manifest);

  // Built from the input: a manifest of its texts is decoded from its writing; a skipped member
  // nested to the deepest level allowed still passes, one level more fails.
  Manifest built;
  const std::string text = as_text(input);
  // Pieces cut at character boundaries, so each stays UTF-8.
  auto boundary = [&text](std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
      --at;
    return at;
  };
  const std::size_t third = boundary(text.size() / 3), two_thirds = boundary(2 * text.size() / 3);
  built.version = text.substr(0, third);
  built.platforms[text.substr(third, two_thirds - third)] = {text.substr(two_thirds),
                                                             built.version};
  built.platforms["darwin-x86_64"] = {"", text.substr(two_thirds)};
  for (bool positional : {false, true})
    for (bool ascii : {false, true})
      FUZZ_CHECK(decode_manifest(written(built, positional, ascii)) == built);
  // Any value the general JSON reader takes is skipped as an unknown member, up to the deepest
  // level allowed. (That reader skips a leading byte-order mark and stops at a NUL byte.)
  if (input.find('\0') == std::string_view::npos && !input.starts_with("\xEF\xBB\xBF") &&
      depth_of(input) < MANIFEST_MAX_DEPTH && Json::accept(input))
    FUZZ_CHECK(decode_manifest(written(built, false, false, ",\"x\":" + std::string(input))) ==
               built);
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  FUZZ_CHECK(decode_manifest(written(built, false, false,
                                     ",\"x\":" + nested(MANIFEST_MAX_DEPTH - 1))) == built);
  FUZZ_CHECK(
      !decode_manifest(written(built, false, false, ",\"x\":" + nested(MANIFEST_MAX_DEPTH))));
  return 0;
}
