// The built-in application context: identity, the one window, the security policy, the page's
// permissions, the icons, the package information and the page assets, fixed at build time.
#pragma once

#include <string_view>

#include "vshell/window_context.h"

namespace vorly_installer {

inline constexpr std::string_view PRODUCT_NAME = "Vorly Setup";
inline constexpr std::string_view VERSION_TEXT = "0.1.0";

// Assembles the context around the handed-over page tables. Its one fallible step is parsing the
// version text; when that fails it throws std::runtime_error, which start-up treats as fatal.
vshell::Context build_context(vshell::PageAssets page);

// The package information with `version_text` parsed as a semantic version; throws
// std::runtime_error when it is not one.
vshell::PackageInfo package_info(std::string_view version_text);

// The page's permissions: the shell's default sets and window close, minimize and start dragging,
// for the window "main" and the built-in page only.
vshell::Permissions page_permissions();

} // namespace vorly_installer
