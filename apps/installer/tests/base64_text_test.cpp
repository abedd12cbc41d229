#include <gtest/gtest.h>

#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/minisign.h"
#include "release/base64_text.h"

namespace vorly_installer {
namespace {

// Every character with the Unicode White_Space property, in UTF-8.
const std::vector<std::string> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

TEST(DecodeBase64Text, DecodesCanonicalBase64) {
  struct Case {
    std::string text;
    std::string decoded;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"w6nigqzwn5iA", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"Lz8+", "/?>"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64_text(c.text), c.decoded) << c.text;
}

TEST(DecodeBase64Text, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
  for (const std::string& space : WHITE_SPACE) {
    EXPECT_EQ(decode_base64_text(space + "QUJD"), "ABC") << testing::PrintToString(space);
    EXPECT_EQ(decode_base64_text("QUJD" + space), "ABC") << testing::PrintToString(space);
    EXPECT_EQ(decode_base64_text(space), "") << testing::PrintToString(space);
  }
  std::string all;
  for (const std::string& space : WHITE_SPACE) all += space;
  EXPECT_EQ(decode_base64_text(all + "QUI=" + all), "AB");
  EXPECT_EQ(decode_base64_text("\r\n\r\nQQ==\r\n \t"), "A");
}

TEST(DecodeBase64Text, RefusesWhiteSpaceInside) {
  for (const std::string& space : WHITE_SPACE) {
    EXPECT_EQ(decode_base64_text("QUJD" + space + "QUJD"), std::nullopt)
        << testing::PrintToString(space);
    EXPECT_EQ(decode_base64_text("QU" + space + "JD"), std::nullopt)
        << testing::PrintToString(space);
  }
}

TEST(DecodeBase64Text, RefusesEverythingElse) {
  const std::string cases[] = {
      // Characters that look like white space but lack the property.
      "\xE2\x80\x8B"
      "QUJD",             // U+200B zero width space
      "QUJD\xE1\xA0\x8E", // U+180E Mongolian vowel separator
      "\xEF\xBB\xBF"
      "QUJD", // U+FEFF byte-order mark
      std::string("QUJD\0", 5),
      // Padding.
      "QQ", "QUI", "QQ=", "QQ===", "QUI==", "QUJD=", "QUJD====", "====", "=", "QQ==QUJD", "QU=D",
      "Q=JD", "QQ==\n=",
      // Bits beyond the last byte.
      "QR==", "QUJ=", "Qf==",
      // Lengths and alphabet.
      "Q", "QUJDQ", "QUJ*", "-_8=", "QUJD.", "\xC3\x81QUJ",
      // Bytes that are no UTF-8 text.
      "/w==",     // FF
      "wK8=",     // C0 AF, an overlong "/"
      "7aCA",     // ED A0 80, a surrogate
      "9JCAgA==", // F4 90 80 80, beyond U+10FFFF
      "4oI=",     // E2 82, cut short
  };
  for (const auto& text : cases)
    EXPECT_EQ(decode_base64_text(text), std::nullopt) << testing::PrintToString(text);
}

TEST(DecodeBase64, RoundTripsEveryByteAndLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7 % 256);
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    std::string part = bytes.substr(0, length);
    EXPECT_EQ(decode_base64(vorly_test::base64_encode(part)), part) << length;
  }
}

// Text that is no UTF-8 is refused as a whole: trimming must not carry stray bytes away with the
// white space beside them.
TEST(DecodeBase64Text, RefusesTextThatIsNoUtf8BeforeTrimming) {
  const std::string cases[] = {
      "QQ==\r\xAF", "QQ==\n\x80", "QQ== \xBF\xBF",    "QQ==\xE2\x80",         "\xAF\rQQ==",
      "\x80 QQ==",  "QQ==\xC2",   "QQ==\xC2\xA0\x85", "QQ==\xE2\x80\x8A\x80", "\xED\xA0\x80QQ==",
  };
  for (const auto& text : cases)
    EXPECT_EQ(decode_base64_text(text), std::nullopt) << testing::PrintToString(text);
}

// Only the 64 symbols of the alphabet and final padding are base64: a byte of any other value,
// high bytes included, is refused even where a lax decoder would read it as a symbol.
TEST(DecodeBase64, RefusesEveryByteOutsideTheAlphabet) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int value = 0; value < 256; ++value) {
    char c = static_cast<char>(value);
    if (c == '=' || alphabet.find(c) != std::string::npos) continue;
    for (std::size_t at = 0; at < 4; ++at) {
      std::string text = "AAAA";
      text[at] = c;
      EXPECT_EQ(decode_base64(text), std::nullopt) << testing::PrintToString(text);
    }
  }
  const std::string cases[] = {
      "\xE2\x80\x8A"
      "A",
      "\xC3\xA9"
      "8=",
      "AA\xC3\xA9",
      "QUJD\xE2\x82\xAC"
      "A",
      "=AAA",
      "A=AA",
      "AA=A",
      "=AA=",
      "QQ==QQ==",
      "QUI=QUJD",
  };
  for (const auto& text : cases)
    EXPECT_EQ(decode_base64(text), std::nullopt) << testing::PrintToString(text);
}

TEST(DecodeBase64, NeitherTrimsNorChecksUtf8) {
  EXPECT_EQ(decode_base64("/w=="), std::string("\xFF"));
  EXPECT_EQ(decode_base64(" QUJD"), std::nullopt);
  EXPECT_EQ(decode_base64("QUJD\n"), std::nullopt);
}

} // namespace
} // namespace vorly_installer
