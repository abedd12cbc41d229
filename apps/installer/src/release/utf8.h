// UTF-8 validity, as the release formats require it of their texts.
#pragma once

#include <string_view>

namespace vorly_installer {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogate code points (U+D800 to
// U+DFFF), nothing above U+10FFFF, no stray or missing continuation bytes. Pure; any thread.
bool is_valid_utf8(std::string_view bytes);

} // namespace vorly_installer
