// The Content-Length reading of the size probe, value by value.
#include <gtest/gtest.h>

#include "release/size_probe.h"

namespace vorly_installer {
namespace {

TEST(ContentLength, ReadsOnlyPlainUnsignedDecimals) {
  struct Case {
    std::string value; // as it follows the colon on the wire
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {" 512", 512},
      {"512", 512},
      {"+512", 512},
      {"0042", 42},
      {"0", 0},
      {"00000", 0},
      {" \t512\t ", 512},
      {"\t+7", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"018446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"+-1", std::nullopt},
      {"++1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"1,2", std::nullopt},
      {"512, 512", std::nullopt},
      {"1e3", std::nullopt},
      {"1.0", std::nullopt},
      {"+ 1", std::nullopt},
      {"512\r", std::nullopt},        // a carriage return is not a blank
      {"512\v", std::nullopt},        // nor a vertical tab
      {"\xEF\xBC\x95", std::nullopt}, // a full-width digit
      {std::string("5\0", 2), std::nullopt},
      {"5\x7F", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_content_length(c.value), c.expected) << "value: \"" << c.value << "\"";
}

} // namespace
} // namespace vorly_installer
