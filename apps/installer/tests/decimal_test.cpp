// Unsigned decimals against their upper limit, small limits included.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/decimal.h"

namespace vorly_installer {
namespace {

// Each limit is probed just at and just past it. With limit 0 only zeros pass; with one-digit
// limits a second digit overflows, as "10" at most 9 does; at UINT64_MAX, "18446744073709551616"
// is one more than 64 bits hold and must be refused.
TEST(ParseDecimal, StaysWithinEveryLimit) {
  struct Case {
    std::string text;
    // Inclusive: "8" at most 8 gives 8, "9" does not.
    std::uint64_t max;
    // nullopt means the text is refused; the cases do not tell apart why.
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", 0, 0},
      {"00", 0, 0},
      {"+0", 0, 0},
      {"1", 0, std::nullopt},
      {"9", 0, std::nullopt},
      {"5", 5, 5},
      {"6", 5, std::nullopt},
      {"9", 5, std::nullopt},
      {"05", 5, 5},
      {"10", 5, std::nullopt},
      {"19", 1, std::nullopt},
      {"8", 8, 8},
      {"9", 8, std::nullopt},
      {"9", 9, 9},
      {"10", 9, std::nullopt},
      {"10", 10, 10},
      {"11", 10, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"65539", 65535, std::nullopt},
      {"4294967295", 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"4294967296", 0xFFFFFFFFu, std::nullopt},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"18446744073709551614", UINT64_MAX - 1, UINT64_MAX - 1},
      {"18446744073709551615", UINT64_MAX - 1, std::nullopt},
  };
  // Leading zeros and a plus sign are read as the cases show: "05" at most 5 gives 5, "+0" gives
  // 0.
  for (const Case& c : cases)
    EXPECT_EQ(parse_decimal(c.text, c.max), c.expected) << c.text << " at most " << c.max;
}

} // namespace
} // namespace vorly_installer
