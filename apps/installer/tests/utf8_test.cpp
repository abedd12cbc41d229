#include <gtest/gtest.h>

#include <string>

#include "common/unicode_text.h"

namespace vorly_installer {
namespace {

TEST(IsValidUtf8, AcceptsWellFormedText) {
  const std::string cases[] = {
      "",
      "plain ASCII",
      std::string("nul\0inside", 10),
      "\x7F",
      "\xC2\x80",
      "\xDF\xBF", // two bytes, lowest and highest
      "\xE0\xA0\x80",
      "\xED\x9F\xBF",
      "\xEE\x80\x80",
      "\xEF\xBF\xBF", // around the surrogates
      "\xF0\x90\x80\x80",
      "\xF4\x8F\xBF\xBF", // four bytes, up to U+10FFFF
      "caf\xC3\xA9 \xF0\x9F\x98\x80",
  };
  for (const auto& text : cases) EXPECT_TRUE(is_valid_utf8(text)) << testing::PrintToString(text);
}

TEST(IsValidUtf8, RefusesMalformedText) {
  const std::string cases[] = {
      "\x80",
      "\xBF",
      "a\x80"
      "b", // stray continuation bytes
      "\xC0\x80",
      "\xC1\xBF", // overlong two-byte forms
      "\xE0\x9F\xBF",
      "\xF0\x8F\xBF\xBF", // overlong three- and four-byte forms
      "\xED\xA0\x80",
      "\xED\xBF\xBF", // surrogates
      "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xFE", // beyond U+10FFFF
      "\xC3",
      "\xE2\x82",
      "\xF0\x9F\x98", // cut short at the end
      "\xC3"
      "a",
      "\xE2\x82"
      "a",
      "\xF0\x9F\x98"
      "a",            // cut short before another character
      "\xE2\xC3\xA9", // a lead byte in place of a continuation
  };
  for (const auto& text : cases) EXPECT_FALSE(is_valid_utf8(text)) << testing::PrintToString(text);
}

} // namespace
} // namespace vorly_installer
