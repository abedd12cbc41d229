/*
 * Parses unsigned decimal text with an optional plus sign, refusing anything above a limit.
 */
#include "decimal.h"

namespace vorly_installer {

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, so the result never passes max. With max 255, number 25 and
    // digit 6, (255 - 6) / 10 is 24, which is below 25, so 256 is refused.
    if (digit > max || number > (max - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

} // namespace vorly_installer
