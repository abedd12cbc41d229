#include "command_path.h"

#include <algorithm>

#include "common/unicode_text.h"

namespace vorly_installer {

std::string normalize_command_path(std::string_view bytes) {
  std::string text = decode_utf8_lossy(bytes);
  std::replace(text.begin(), text.end(), '/', '\\');
  return to_lower_case(text);
}

} // namespace vorly_installer
