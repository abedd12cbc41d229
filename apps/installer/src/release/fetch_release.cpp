#include "fetch_release.h"

#include "common/settings.h"
#include "manifest.h"

namespace vorly_installer {
namespace {

class BodyCollector final : public ResponseHandler {
public:
  explicit BodyCollector(const std::function<bool()>& cancelled) : cancelled_(cancelled) {}
  bool on_head(const ResponseHead& head) override {
    success = head.status >= 200 && head.status <= 299;
    return success; // an error status ends the request without reading its body
  }
  bool on_body(std::string_view chunk) override {
    // A body without end must not take the program's memory: past the cap the request ends.
    if (chunk.size() > MANIFEST_MAX_BYTES - body.size()) return false;
    body.append(chunk);
    return true;
  }
  bool keep_going() override { return !(cancelled_ && cancelled_()); }
  bool success = false;
  std::string body;

private:
  const std::function<bool()>& cancelled_;
};

} // namespace

std::string manifest_url(const Settings& config) {
  return config.release_base_url + "/" + CHANNEL + "/latest.json";
}

Result<Release> fetch_release(HttpClient& client, const Settings& config,
                              const std::function<bool()>& cancelled) {
  BodyCollector collector(cancelled);
  Exchange end = client.send(Method::Get, manifest_url(config), collector, RequestKind::Lookup);
  // A cancel made while the request ran decides the outcome, also when the request failed
  // before it was next asked: its caller has stopped waiting for the release. A cancel stays
  // made until the next install starts.
  if (end != Exchange::Complete && cancelled && cancelled()) return InstallError::cancelled();
  switch (end) {
  case Exchange::NoResponse:
  // A manifest that stops coming, or trickles in past the lookup limit, is the network's fault,
  // not a missing download.
  case Exchange::Stalled: return InstallError::network();
  // An error status, or a body past the cap.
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
