/*
 * Decodes UTF-8 one code point at a time with decode_at, which every public function builds on.
 * Lossy decoding copies valid sequences and puts U+FFFD in place of each invalid subpart,
 * validation stops at the first invalid one, and trimming walks code points inward from both ends.
 * Lower-casing first turns the whole text into code points so that the final-sigma rule can look
 * at neighbours. It then maps each code point through an ASCII fast path, two special full
 * mappings, or the binary-searched tables of lower_case_data.
 */
#include "unicode_text.h"

#include <algorithm>
#include <vector>

#include "lower_case_data.h"

namespace vorly_installer {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
  char32_t code_point;
  std::size_t length; // bytes taken; for an invalid sequence, its maximal subpart (at least 1)
  bool valid;
};

// One code point at `at`. The ranges of the second byte exclude overlong forms, surrogates and
// values above U+10FFFF, so a sequence is cut where it stops being a prefix of a valid one.
Decoded decode_at(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(at);
  // An ASCII byte is a complete one-byte sequence whose value is the byte itself.
  if (lead < 0x80) return {lead, 1, true};
  std::size_t more;
  unsigned char low = 0x80, high = 0xBF;
  char32_t value;
  // Leads C0, C1 and F5 to FF, and the continuation bytes 80 to BF, fall to the else branch as
  // one-byte invalid subparts, since none can begin a valid shortest-form sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    value = lead & 0x0F;
    // E0 needs A0 or more next, which rules out overlong three-byte forms; ED stops at 9F, so the
    // surrogates D800 to DFFF cannot be formed.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    value = lead & 0x07;
    // F0 needs 90 or more next, which rules out overlong four-byte forms; F4 stops at 8F, which
    // keeps the value at or below U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {REPLACEMENT, 1, false};
  }
  for (std::size_t k = 1; k <= more; ++k) {
    // A sequence cut off by the end of the input consumes the k bytes seen, so E2 82 at the end
    // gives length 2 and one U+FFFD. A bad byte at position k is not consumed and is decoded again
    // as a lead.
    if (at + k >= bytes.size()) return {REPLACEMENT, k, false};
    unsigned char next = byte(at + k);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
      return {REPLACEMENT, k, false};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, more + 1, true};
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  for (std::size_t at = 0; at < text.size();) {
    Decoded d = decode_at(text, at);
    points.push_back(d.code_point);
    at += d.length;
  }
  return points;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// upper_bound finds the first range that starts after cp, so the range before it is the only
// candidate; this needs the ranges sorted by first.
bool in_ranges(const lower_case_data::CodeRange* ranges, std::size_t count, char32_t cp) {
  const auto* end = ranges + count;
  const auto* it = std::upper_bound(
      ranges, end, cp, [](char32_t value, const auto& range) { return value < range.first; });
  return it != ranges && cp <= (it - 1)->last;
}

bool is_case_ignorable(char32_t cp) {
  return in_ranges(lower_case_data::CASE_IGNORABLE, lower_case_data::CASE_IGNORABLE_COUNT, cp);
}

bool is_cased(char32_t cp) {
  return in_ranges(lower_case_data::CASED, lower_case_data::CASED_COUNT, cp);
}

char32_t simple_lower(char32_t cp) {
  using lower_case_data::LOWER_RUNS;
  const auto* end = LOWER_RUNS + lower_case_data::LOWER_RUN_COUNT;
  const auto* it = std::upper_bound(
      LOWER_RUNS, end, cp, [](char32_t value, const auto& run) { return value < run.first; });
  if (it == LOWER_RUNS) return cp;
  const auto& run = *(it - 1);
  // A code point maps only when it lies inside the run and on its stride: a run with stride 2
  // changes first and first+2 but leaves first+1 as it is. delta may be negative, hence the signed
  // sum.
  if (cp > run.last || (cp - run.first) % run.stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run.delta);
}

// A capital sigma ends a word when a cased letter comes before it and none after it, looking
// through case-ignorable characters on both sides.
bool ends_word(const std::vector<char32_t>& points, std::size_t at) {
  std::size_t before = at;
  while (before > 0 && is_case_ignorable(points[before - 1])) --before;
  if (before == 0 || !is_cased(points[before - 1])) return false;
  std::size_t after = at + 1;
  while (after < points.size() && is_case_ignorable(points[after])) ++after;
  return after == points.size() || !is_cased(points[after]);
}

} // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example, U+00E9 gives 0xC0|3 = C3 and then 0x80|0x29 = A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  // The reserve covers the common case, but each invalid byte grows into the three bytes of
  // U+FFFD, so the string can still grow.
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    Decoded d = decode_at(bytes, at);
    // Valid sequences are copied as their original bytes rather than encoded again.
    if (d.valid)
      text.append(bytes.substr(at, d.length));
    else
      append_utf8(text, REPLACEMENT);
    at += d.length;
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    Decoded d = decode_at(bytes, at);
    if (!d.valid) return false;
    at += d.length;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_at(text, begin);
    if (!is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!is_white_space(decode_at(text, start).code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_case(std::string_view text) {
  // The code points are collected first because the sigma rule needs the characters on both sides;
  // invalid input arrives here as U+FFFD.
  std::vector<char32_t> points = code_points(text);
  std::string lowered;
  lowered.reserve(text.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    char32_t cp = points[i];
    // ASCII is lowered by adding 32 to A through Z only, with no use of the C locale.
    if (cp < 0x80) {
      lowered += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp);
    } else if (cp == 0x130) {
      lowered += 'i';
      append_utf8(lowered, 0x307);
    } else if (cp == 0x3A3) {
      // Capital sigma becomes final sigma U+03C2 at the end of a word and U+03C3 everywhere else.
      append_utf8(lowered, ends_word(points, i) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(lowered, simple_lower(cp));
    }
  }
  return lowered;
}

} // namespace vorly_installer
