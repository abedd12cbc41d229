/*
 * Checks how split_lines cuts text: only a line feed ends a line, a carriage return is dropped
 * only when a line feed follows it, and a final line feed adds no empty line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_lines.h"

namespace vorly_installer {
namespace {

TEST(SplitLines, SplitsAtLineFeedsAndDropsACarriageReturnOnlyBeforeOne) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\n", {""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\r", {"a\r"}},
      {"\r\r\n", {"\r"}},
      {"a\rb\nc", {"a\rb", "c"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(split_lines(c.text), c.lines) << testing::PrintToString(c.text);
}

} // namespace
} // namespace vorly_installer
