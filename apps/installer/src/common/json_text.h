// Compact JSON writing where the exact bytes matter (event payloads, command replies).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorly_installer {

// Appends `text` as a JSON string: '"' and '\' escaped with a backslash, \b \t \n \f \r, other
// control characters below U+0020 as \u00xx (lower-case hex), every other byte unchanged.
void append_json_string(std::string& out, std::string_view text);

// Appends a decimal number, or null when there is none.
void append_json_number(std::string& out, std::optional<std::uint64_t> number);

} // namespace vorly_installer
