/*
 * Finds a download's size from a HEAD response. SizeProbe records the parsed Content-Length of a
 * 2xx head, and download_size sends the request and returns whatever the probe recorded, which is
 * none by default.
 */
#include "size_probe.h"

#include "common/decimal.h"

namespace vorly_installer {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return std::nullopt;
  }
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return parse_decimal(value);
}

namespace {

class SizeProbe final : public ResponseHandler {
public:
  bool on_head(const ResponseHead& head) override {
    if (head.status < 200 || head.status > 299 || !head.content_length) return true;
    // A zero length is also left unset, so a "0" header gives none, just like a missing header.
    if (auto length = parse_content_length(*head.content_length); length && *length > 0)
      size = length;
    return true;
  }
  std::optional<std::uint64_t> size;
};

} // namespace

std::optional<std::uint64_t> download_size(HttpClient& client, const std::string& url) {
  SizeProbe probe;
  // The size stands once the final head has been read, whatever happens to the connection after.
  client.send(Method::Head, url, probe, RequestKind::Lookup);
  return probe.size;
}

} // namespace vorly_installer
