// Plain reference forms of the rules the parsers follow, written apart from the code under test so
// that a target compares two readings of one rule instead of the code with itself.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorly_fuzz {

// Well-formed UTF-8 as the Unicode standard's table of byte sequences lists it.
inline bool utf8_valid(std::string_view bytes) {
  std::size_t i = 0;
  auto in = [&](std::size_t at, unsigned lo, unsigned hi) {
    if (at >= bytes.size()) return false;
    auto b = static_cast<unsigned char>(bytes[at]);
    return b >= lo && b <= hi;
  };
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b <= 0x7F)
      i += 1;
    else if (b >= 0xC2 && b <= 0xDF && in(i + 1, 0x80, 0xBF))
      i += 2;
    else if (b == 0xE0 && in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF))
      i += 3;
    else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(i + 1, 0x80, 0xBF) &&
             in(i + 2, 0x80, 0xBF))
      i += 3;
    else if (b == 0xED && in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF))
      i += 3;
    else if (b == 0xF0 && in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF))
      i += 4;
    else if (b >= 0xF1 && b <= 0xF3 && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) &&
             in(i + 3, 0x80, 0xBF))
      i += 4;
    else if (b == 0xF4 && in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF))
      i += 4;
    else
      return false;
  }
  return true;
}

// Code points of well-formed UTF-8: every byte that does not continue a sequence starts one.
inline std::size_t code_point_count(std::string_view valid_utf8) {
  std::size_t count = 0;
  for (char c : valid_utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// Every character with the Unicode White_Space property, in UTF-8.
inline constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// Well-formed UTF-8 text without White_Space characters at either end.
inline std::string_view strip_white_space(std::string_view text) {
  for (bool more = true; more;) {
    more = false;
    for (std::string_view space : WHITE_SPACE)
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        more = true;
      }
  }
  for (bool more = true; more;) {
    more = false;
    for (std::string_view space : WHITE_SPACE)
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        more = true;
      }
  }
  return text;
}

// Standard base64 with padding.
inline std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                          static_cast<unsigned char>(bytes[i + 1]) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) text += ALPHABET[group >> shift & 0x3F];
  }
  if (std::size_t left = bytes.size() - i; left > 0) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += ALPHABET[group >> 18 & 0x3F];
    text += ALPHABET[group >> 12 & 0x3F];
    text += left == 2 ? ALPHABET[group >> 6 & 0x3F] : '=';
    text += '=';
  }
  return text;
}

// The digits of an unsigned decimal ("+"? digits) without its sign and leading zeros ("0" for
// zero), or none when the text is not one.
inline std::optional<std::string> decimal_digits(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::size_t first = text.find_first_not_of('0');
  return first == std::string_view::npos ? std::string("0") : std::string(text.substr(first));
}

// Its value when it is at most `max`. Compared as digit strings first, so no arithmetic can wrap.
inline std::optional<std::uint64_t> decimal_value(std::string_view text, std::uint64_t max) {
  std::optional<std::string> digits = decimal_digits(text);
  if (!digits) return std::nullopt;
  const std::string limit = std::to_string(max);
  if (digits->size() > limit.size() || (digits->size() == limit.size() && *digits > limit))
    return std::nullopt;
  std::uint64_t value = 0;
  std::from_chars(digits->data(), digits->data() + digits->size(), value);
  return value;
}

} // namespace vorly_fuzz
