// Text split into lines, as tool output and key files are read.
#pragma once

#include <string_view>
#include <vector>

namespace vorly_installer {

// The lines of `text` at line feeds, each without its line feed and without a carriage return
// right before it; a last line without a line feed counts, and no empty line follows a final line
// feed. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

} // namespace vorly_installer
