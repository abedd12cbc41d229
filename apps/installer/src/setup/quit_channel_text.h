// What the quit channel reads as text: the port file's content and the running copy's reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorly_installer {

// The port in the whole content of a "link.port" file: valid UTF-8 whose text, with Unicode white
// space removed from both ends, is decimal digits with an optional leading "+", 0 to 65535.
// None for anything else, the empty text included. Pure; any thread.
std::optional<std::uint16_t> parse_port_file(std::string_view content);

// Whether the reply line (the bytes up to and including the first line feed, or to the end of the
// stream) says yes: valid UTF-8 that is exactly "ok" once white space is removed from both ends.
// Pure; any thread.
bool is_quit_accepted(std::string_view reply_line);

} // namespace vorly_installer
