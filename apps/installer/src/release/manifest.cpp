// A lenient reader, enough for the HTTP side; the strict decoder replaces it.
#include "manifest.h"

#include <nlohmann/json.hpp>

namespace vorly_installer {
namespace {

std::optional<PlatformFile> entry(const nlohmann::json& value) {
  if (value.is_object() && value.contains("url") && value.contains("signature") &&
      value["url"].is_string() && value["signature"].is_string())
    return PlatformFile{value["url"], value["signature"]};
  if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string())
    return PlatformFile{value[0], value[1]};
  return std::nullopt;
}

} // namespace

std::optional<Manifest> decode_manifest(std::string_view body) {
  nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  const nlohmann::json *version = nullptr, *platforms = nullptr;
  if (document.is_object() && document.contains("version") && document.contains("platforms")) {
    version = &document["version"];
    platforms = &document["platforms"];
  } else if (document.is_array() && document.size() == 2) {
    version = &document[0];
    platforms = &document[1];
  } else {
    return std::nullopt;
  }
  if (!version->is_string() || !platforms->is_object()) return std::nullopt;
  Manifest manifest{version->get<std::string>(), {}};
  for (const auto& [key, value] : platforms->items()) {
    auto file = entry(value);
    if (!file) return std::nullopt;
    manifest.platforms[key] = *file;
  }
  return manifest;
}

} // namespace vorly_installer
