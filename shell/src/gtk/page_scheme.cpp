// The page origin's URL scheme: every request is answered from the built-in assets.
#include "page_scheme.h"

#include <libsoup/soup.h>

#include "contained.h"
#include "vshell/window_assets.h"
#include "vshell/window_bridge.h"
#include "window_runtime.h"

namespace vshell::gtk {
namespace {

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* runtime = static_cast<WindowRuntime*>(data);
  const SecurityConfig& security = runtime->context.config.security;
  // The raw URL, because the serving rules cut at "?" and "#" themselves.
  const char* url = webkit_uri_scheme_request_get_uri(request);
  std::optional<AssetResponse> answer =
      serve_asset(runtime->context.assets, security.csp, PAGE_ORIGIN, url ? url : "",
                  security.allow_csp_additions);
  if (!answer) {
    fail_request(request, "no such page file");
    return;
  }
  GBytesPtr bytes(g_bytes_new(answer->body.data(), answer->body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer->body.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer->content_type.c_str());
  if (answer->content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Every request is finished: when answering it throws (before finishing), it fails.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  if (!contained([&] { answer_page_request(request, data); }))
    fail_request(request, "the page file could not be served");
}

} // namespace

void register_page_scheme(WindowRuntime& runtime, WebKitWebContext* context) {
  const std::string scheme(PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request, &runtime,
                                         nullptr);
  // Secure, so the page is a secure context; not local, which would break fetches to it.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

} // namespace vshell::gtk
