// Version texts as semantic versioning defines them.
#include <gtest/gtest.h>

#include "vshell/window_context.h"

namespace {

// Leading zeros are refused in the three numbers and in numeric pre-release parts, but "001" is
// accepted as build metadata. Empty identifiers, characters other than letters, digits and '-',
// and surrounding spaces are refused. 18446744073709551615, the largest 64-bit unsigned value, is
// accepted as the major number, and one more is refused as overflow.
TEST(SemVer, ParsesTheSemanticVersioningGrammar) {
  const std::vector<std::pair<std::string, std::optional<vshell::SemVer>>> cases{
      {"0.1.0", vshell::SemVer{0, 1, 0, "", ""}},
      {"10.20.30", vshell::SemVer{10, 20, 30, "", ""}},
      {"1.0.0-alpha", vshell::SemVer{1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1", vshell::SemVer{1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", vshell::SemVer{1, 0, 0, "0.3.7", ""}},
      {"1.0.0+20130313144700", vshell::SemVer{1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", vshell::SemVer{1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001", vshell::SemVer{1, 0, 0, "", "001"}},
      {"1.0.0-x-y-z.--", vshell::SemVer{1, 0, 0, "x-y-z.--", ""}},
      {"18446744073709551615.0.0", vshell::SemVer{18446744073709551615ull, 0, 0, "", ""}},
      {"", std::nullopt},
      {"1", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.03", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3-a_b", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(vshell::parse_semver(text), expected) << text;
}

} // namespace
