// The size probe: the archive's size from the Content-Length of a HEAD request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http_client.h"

namespace vorly_installer {

// Reads a Content-Length value as received: every byte visible ASCII (0x20 to 0x7E) or a tab;
// spaces and tabs at both ends ignored; then an optional single "+" and one or more decimal
// digits (leading zeros allowed) that fit in 64 bits. Anything else gives none. 0 is returned as
// 0; the caller decides what it means.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Sends a HEAD to `url` through `client` as a lookup and returns the size that the final
// response's first Content-Length names. No response (a stall, or no end within the lookup limit,
// included), a status outside 200 to 299, no such header, a value that parse_content_length
// refuses, or 0: none. Never fails otherwise.
std::optional<std::uint64_t> download_size(HttpClient& client, const std::string& url);

} // namespace vorly_installer
