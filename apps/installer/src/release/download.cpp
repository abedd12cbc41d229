/*
 * Adapts DownloadHooks to the HTTP client's ResponseHandler and maps the client's Exchange outcome
 * to a DownloadEnd. Stream records on the head whether the status was refused and whether a 2xx
 * head arrived, which separates cases the client reports alike.
 */
#include "download.h"

namespace vorly_installer {
namespace {

class Stream final : public ResponseHandler {
public:
  explicit Stream(const DownloadHooks& hooks) : hooks_(hooks) {}

  bool on_head(const ResponseHead& head) override {
    if (head.status < 200 || head.status > 299) {
      bad_status = true;
      return false;
    }
    responded = true;
    // A hook left empty counts as accepting; false from on_response makes the client stop.
    return !hooks_.on_response || hooks_.on_response(head.announced_length);
  }

  bool on_body(std::string_view chunk) override {
    return !hooks_.on_chunk || hooks_.on_chunk(chunk);
  }

  bool keep_going() override { return !hooks_.should_stop || !hooks_.should_stop(); }

  bool bad_status = false;
  bool responded = false; // on_response was called

private:
  const DownloadHooks& hooks_;
};

} // namespace

DownloadEnd stream_get(HttpClient& client, const std::string& url, const DownloadHooks& hooks) {
  Stream stream(hooks);
  // An archive may take long on a slow line; the stall limit and a cancel end it, not its length.
  switch (client.send(Method::Get, url, stream, RequestKind::Download)) {
  case Exchange::Complete: return DownloadEnd::Complete;
  case Exchange::NoResponse: return DownloadEnd::NoResponse;
  case Exchange::BodyError: return DownloadEnd::BodyError;
  case Exchange::Stalled:
    // A stall before any 2xx head counts as no response; after it, as a body that broke off.
    return stream.responded ? DownloadEnd::BodyError : DownloadEnd::NoResponse;
  case Exchange::Stopped: break;
  }
  // The client reports Stopped both for a status refused in on_head and for a hook asking to stop;
  // only bad_status tells them apart.
  return stream.bad_status ? DownloadEnd::BadStatus : DownloadEnd::Stopped;
}

} // namespace vorly_installer
