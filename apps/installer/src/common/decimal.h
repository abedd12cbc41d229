// Unsigned decimal numbers as the program reads them from headers, files and tool output.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorly_installer {

// An optional single "+", then one or more digits and nothing else, at most `max`; leading zeros
// are allowed. None for anything else, the empty text included.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max = UINT64_MAX);

} // namespace vorly_installer
