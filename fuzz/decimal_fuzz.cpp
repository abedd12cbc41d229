// Unsigned decimals (ports, process ids, sizes) and the Content-Length value of the size probe.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "common/decimal.h"
#include "reference.h"
#include "release/size_probe.h"

namespace {

using vorly_fuzz::decimal_digits;
using vorly_fuzz::decimal_value;

// A number is read exactly when the reference reads it, never exceeds its maximum, and prints back
// to the digits it was read from.
void check_decimal(std::string_view text, std::uint64_t max) {
  std::optional<std::uint64_t> value = vorly_installer::parse_decimal(text, max);
  FUZZ_CHECK(value == decimal_value(text, max));
  if (value) {
    FUZZ_CHECK(*value <= max);
    FUZZ_CHECK(std::to_string(*value) == *decimal_digits(text));
  }
}

// Every byte visible ASCII or a tab, blanks (space, tab) at both ends ignored, then a decimal
// that fits in 64 bits.
std::optional<std::uint64_t> reference_content_length(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(" \t") - first + 1);
  return decimal_value(value, UINT64_MAX);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(vorly_installer::parse_decimal(text) == decimal_value(text, UINT64_MAX));
  // The limits the program reads with (port, process id), and every small one.
  for (std::uint64_t max : {std::uint64_t{65535}, std::uint64_t{0xFFFFFFFF}, UINT64_MAX})
    check_decimal(text, max);
  for (std::uint64_t max = 0; max <= 20; ++max) check_decimal(text, max);
  // Any limit: the first eight bytes give it, the rest is the text.
  if (size >= 8) {
    std::uint64_t max;
    std::memcpy(&max, data, sizeof max);
    check_decimal(text.substr(8), max);
  }

  FUZZ_CHECK(vorly_installer::parse_content_length(text) == reference_content_length(text));
  return 0;
}
