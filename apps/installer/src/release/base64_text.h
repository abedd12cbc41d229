// Base64 as the release formats carry it: the standard alphabet with canonical padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorly_installer {

// Decodes standard base64 ("A"-"Z", "a"-"z", "0"-"9", "+", "/") in its one canonical form: a
// length that is a multiple of four, "=" only as the padding of the last group, and zero bits
// beyond the last encoded byte. Nothing is trimmed or skipped. The empty text gives empty bytes.
// Returns none on any other input. Pure; any thread.
std::optional<std::string> decode_base64(std::string_view text);

// The text of a whole file that is carried as base64 (the signing key, a release's signature):
// `text` must be valid UTF-8; white space (every Unicode White_Space character) is removed from
// both ends, the rest is decoded by `decode_base64`, and the result must be valid UTF-8. White
// space inside the text fails. Pure; any thread.
std::optional<std::string> decode_base64_text(std::string_view text);

} // namespace vorly_installer
