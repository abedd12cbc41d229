// The page's files, built into the program from ui/ by vorly-embed: each compressed with Brotli,
// with the content-security-policy hashes of the two scripts beside them.
#pragma once

#include <array>
#include <string_view>

#include "config/page_files.h"
#include "vshell/window_assets.h"

namespace vorly_installer {

// One entry per path of PAGE_FILES, the build's list of the page's files.
extern const std::array<vshell::Asset, PAGE_FILES.size()> PAGE_ASSETS;
// The hash sources of "/installer.js", then "/star.js".
extern const std::array<std::string_view, 2> SCRIPT_HASHES;
// The inline-script hashes per HTML file: "/index.html" with none.
extern const std::array<vshell::HtmlScriptHashes, 1> HTML_SCRIPT_HASHES;

} // namespace vorly_installer
