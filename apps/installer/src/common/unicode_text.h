// UTF-8 text as the tools and the quit channel hand it over: lossy decoding, validity, trimming
// of white space and lower-casing, all by Unicode's rules and independent of the C locale.
#pragma once

#include <string>
#include <string_view>

namespace vorly_installer {

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t cp);

// `bytes` as UTF-8, each maximal invalid subpart replaced by U+FFFD (the usual lossy decoding).
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Valid UTF-8 `text` without the characters of Unicode's White_Space property at both ends.
std::string_view trim_white_space(std::string_view text);

// The Unicode default lower-case conversion of valid UTF-8 `text`: full mappings (so U+0130
// becomes "i" and U+0307) and the final-sigma rule, from generated tables of a fixed Unicode
// version; the language-specific rules (Turkish, Lithuanian) are not part of the default.
std::string to_lower_case(std::string_view text);

} // namespace vorly_installer
