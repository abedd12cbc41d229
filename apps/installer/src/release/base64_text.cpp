#include "release/base64_text.h"

#include <sodium.h>

#include <array>

#include "release/utf8.h"

namespace vorly_installer {
namespace {

// The characters with the Unicode White_Space property, in UTF-8.
constexpr std::array<std::string_view, 25> WHITE_SPACE = {
    "\t",           "\n",           "\v",           "\f",           "\r",
    " ",            "\u0085",       "\u00A0",       "\u1680",       "\u2000",
    "\u2001",       "\u2002",       "\u2003",       "\u2004",       "\u2005",
    "\u2006",       "\u2007",       "\u2008",       "\u2009",       "\u200A",
    "\u2028",       "\u2029",       "\u202F",       "\u205F",       "\u3000",
};

std::string_view trim_white_space(std::string_view text) {
  bool trimmed = true;
  while (trimmed && !text.empty()) {
    trimmed = false;
    for (std::string_view space : WHITE_SPACE) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        trimmed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return text;
}

} // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // libsodium's decoder (checked on 1.0.18) already insists on the canonical form: whole groups,
  // exact padding, zero trailing bits, and the whole input consumed when no end pointer is given.
  std::string bytes(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::optional<std::string> decode_base64_text(std::string_view text) {
  std::optional<std::string> decoded = decode_base64(trim_white_space(text));
  if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
  return decoded;
}

} // namespace vorly_installer
