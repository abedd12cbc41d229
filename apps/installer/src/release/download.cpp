#include "download.h"

namespace vorly_installer {
namespace {

using Clock = std::chrono::steady_clock;

class Stream final : public ResponseHandler {
public:
  explicit Stream(const DownloadHooks& hooks) : hooks_(hooks) {}

  bool on_head(const ResponseHead& head) override {
    if (head.status < 200 || head.status > 299) {
      bad_status = true;
      return false;
    }
    last_data_ = Clock::now();
    return !hooks_.on_response || hooks_.on_response(head.announced_length);
  }

  bool on_body(std::string_view chunk) override {
    last_data_ = Clock::now();
    return !hooks_.on_chunk || hooks_.on_chunk(chunk);
  }

  bool keep_going() override {
    if (hooks_.should_stop && hooks_.should_stop()) return false;
    if (Clock::now() - last_data_ >= hooks_.stall_limit) {
      stalled = true;
      return false;
    }
    return true;
  }

  bool bad_status = false;
  bool stalled = false;

private:
  const DownloadHooks& hooks_;
  Clock::time_point last_data_;
};

} // namespace

DownloadEnd stream_get(HttpClient& client, const std::string& url, const DownloadHooks& hooks) {
  Stream stream(hooks);
  switch (client.send(Method::Get, url, stream)) {
  case Exchange::Complete: return DownloadEnd::Complete;
  case Exchange::NoResponse: return DownloadEnd::NoResponse;
  case Exchange::BodyError: return DownloadEnd::BodyError;
  case Exchange::Stopped: break;
  }
  if (stream.bad_status) return DownloadEnd::BadStatus;
  return stream.stalled ? DownloadEnd::BodyError : DownloadEnd::Stopped;
}

} // namespace vorly_installer
