// Files built into the program as constants (see apps/installer/CMakeLists.txt).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vorly_installer {

// The page's content security policy, from security_policy.txt.
extern const std::string_view SECURITY_POLICY;
// The application icon, icons/icon.png: 512 x 512, 8-bit RGBA.
extern const std::span<const std::uint8_t> ICON_PNG;
// The same image as raw pixels, decoded from icon.png when the program is built: rows from the
// top, red, green, blue and alpha per pixel.
extern const std::span<const std::uint8_t> ICON_RGBA;
inline constexpr int ICON_SIZE = 512;

} // namespace vorly_installer
