// The normal form in which executable paths are compared, and the UTF-8 reading beneath it.
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>

#include "check.h"
#include "common/unicode_text.h"
#include "reference.h"
#include "setup/command_path.h"
#include "vshell/window_assets.h"

namespace {

using vorly_fuzz::code_point_count;
using vorly_fuzz::utf8_valid;
using namespace vorly_installer;

std::string swap_ascii_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

std::string utf8_of(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// The normal form of UTF-8 text by another table: the C library's lower-case mapping of one
// character (which agrees with Unicode 14's simple mappings on this system), "\\" for "/", and the
// full mapping of U+0130. Capital sigma lowers by its context, so both of its small forms are
// written as the medial one in what is compared.
std::string normal_by_libc(std::string_view text) {
  static const bool utf8_locale = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  FUZZ_CHECK(utf8_locale);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
      ++length;
    std::mbstate_t state{};
    wchar_t wide = 0;
    FUZZ_CHECK(std::mbrtowc(&wide, text.data() + i, length, &state) == length || text[i] == '\0');
    char32_t cp = static_cast<char32_t>(wide);
    if (cp == '/')
      out += '\\';
    else if (cp == 0x130)
      out += "i\xCC\x87";
    else if (cp == 0x3A3 || cp == 0x3C2)
      out += "\xCF\x83";
    else
      out += utf8_of(static_cast<char32_t>(std::towlower(static_cast<wint_t>(cp))));
    i += length;
  }
  return out;
}

std::string medial_sigmas(std::string text) {
  for (std::size_t at = text.find("\xCF\x82"); at != std::string::npos;
       at = text.find("\xCF\x82", at))
    text.replace(at, 2, "\xCF\x83");
  return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // UTF-8 reading: validity as the standard's table says; the lossy form is UTF-8, leaves valid
  // text alone, and replaces like the page server's own lossy reading; trimming removes exactly
  // the White_Space characters at the ends.
  FUZZ_CHECK(is_valid_utf8(bytes) == utf8_valid(bytes));
  const std::string text = decode_utf8_lossy(bytes);
  FUZZ_CHECK(utf8_valid(text));
  if (utf8_valid(bytes)) {
    FUZZ_CHECK(text == bytes);
    FUZZ_CHECK(trim_white_space(bytes) == vorly_fuzz::strip_white_space(bytes));
  }
  if (bytes.find('%') == std::string_view::npos)
    FUZZ_CHECK(text == vshell::percent_decode_lossy(bytes));

  // The normal form: UTF-8 without "/", one code point per code point read except U+0130, which
  // lowers to two; lower-casing it again changes nothing; and neither ASCII letter case nor the
  // choice between "/" and "\" changes it.
  const std::string normal = normalize_command_path(bytes);
  FUZZ_CHECK(utf8_valid(normal));
  FUZZ_CHECK(normal.find('/') == std::string::npos);
  FUZZ_CHECK(code_point_count(normal) == code_point_count(text) + count_of(text, "\xC4\xB0"));
  FUZZ_CHECK(to_lower_case(normal) == normal);
  FUZZ_CHECK(normalize_command_path(normal) == normal);
  FUZZ_CHECK(normalize_command_path(swap_ascii_case(std::string(bytes))) == normal);
  std::string backslashed(bytes);
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  FUZZ_CHECK(normalize_command_path(backslashed) == normal);
  FUZZ_CHECK(medial_sigmas(normal) == normal_by_libc(text));
  // Capital sigma: final after a cased letter (case-ignorable characters passed over) with no
  // cased letter after it, otherwise medial.
  const std::string sigma = "\xCE\xA3", final_sigma = "\xCF\x82", medial_sigma = "\xCF\x83";
  FUZZ_CHECK(
      normalize_command_path(std::string(bytes) + "A'" + sigma).ends_with("a'" + final_sigma));
  FUZZ_CHECK(normalize_command_path(std::string(bytes) + "A" + sigma + "'B")
                 .ends_with("a" + medial_sigma + "'b"));
  FUZZ_CHECK(normalize_command_path(sigma + "." + std::string(bytes)).starts_with(medial_sigma));
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string expected(bytes);
    for (char& c : expected) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c == '/') c = '\\';
    }
    FUZZ_CHECK(normal == expected);
  }
  return 0;
}
