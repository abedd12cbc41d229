#include "fetch_release.h"

#include "common/settings.h"
#include "manifest.h"

namespace vorly_installer {
namespace {

class BodyCollector final : public ResponseHandler {
public:
  bool on_head(const ResponseHead& head) override {
    success = head.status >= 200 && head.status <= 299;
    return success; // an error status ends the request without reading its body
  }
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  bool success = false;
  std::string body;
};

} // namespace

std::string manifest_url(const Settings& config) {
  return config.release_base_url + "/" + CHANNEL + "/latest.json";
}

Result<Release> fetch_release(HttpClient& client, const Settings& config) {
  BodyCollector collector;
  switch (client.send(Method::Get, manifest_url(config), collector)) {
  case Exchange::NoResponse:
  // A manifest that stops coming is the network's fault, not a missing download.
  case Exchange::Stalled: return InstallError::network();
  case Exchange::Stopped:
  case Exchange::BodyError: return InstallError::no_download();
  case Exchange::Complete: break;
  }
  std::optional<Manifest> manifest = decode_manifest(collector.body);
  if (!manifest) return InstallError::no_download();
  auto entry = manifest->platforms.find(PLATFORM_KEY);
  if (entry == manifest->platforms.end()) return InstallError::no_download();
  return Release{std::move(manifest->version), std::move(entry->second.url),
                 std::move(entry->second.signature)};
}

} // namespace vorly_installer
