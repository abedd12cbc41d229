/*
 * Checks UTF-8 validity before trimming, for both the port file's content and the reply line.
 */
#include "quit_channel_text.h"

#include "common/decimal.h"
#include "common/unicode_text.h"

namespace vorly_installer {

std::optional<std::uint16_t> parse_port_file(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  std::optional<std::uint64_t> value = parse_decimal(trim_white_space(content), 65535);
  if (!value) return std::nullopt;
  // The bound of 65535 given to parse_decimal keeps this cast from truncating.
  return static_cast<std::uint16_t>(*value);
}

bool is_quit_accepted(std::string_view reply_line) {
  return is_valid_utf8(reply_line) && trim_white_space(reply_line) == "ok";
}

} // namespace vorly_installer
