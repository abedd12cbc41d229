// The form in which two executable paths are compared.
#pragma once

#include <string>
#include <string_view>

namespace vorly_installer {

// `bytes` decoded as UTF-8 (invalid sequences become U+FFFD), every "/" turned into "\" and the
// whole lower-cased by Unicode's default rules. Two paths name the same executable when these
// forms are equal byte for byte, so letter case does not matter.
std::string normalize_command_path(std::string_view bytes);

} // namespace vorly_installer
