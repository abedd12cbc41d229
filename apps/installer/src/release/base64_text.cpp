#include "release/base64_text.h"

#include <sodium.h>

#include "common/unicode_text.h"

namespace vorly_installer {
namespace {

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Whole groups of symbols, with "=" only as the last one or two characters.
bool has_base64_shape(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t symbols = text.size();
  for (int pad = 0; pad < 2 && symbols > 0 && text[symbols - 1] == '='; ++pad) --symbols;
  for (std::size_t i = 0; i < symbols; ++i)
    if (!is_base64_symbol(text[i])) return false;
  return true;
}

} // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // libsodium's decoder (1.0.18) reads every byte from 0x80 up as "/", so the alphabet is checked
  // here first. It does insist on the rest of the canonical form: whole groups, exact padding,
  // zero trailing bits, and the whole input consumed when no end pointer is given.
  if (!has_base64_shape(text)) return std::nullopt;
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
  // Trimming reads the text as UTF-8, so it is checked first: a stray byte next to white space
  // would otherwise be cut off with it.
  if (!is_valid_utf8(text)) return std::nullopt;
  std::optional<std::string> decoded = decode_base64(trim_white_space(text));
  if (!decoded || !is_valid_utf8(*decoded)) return std::nullopt;
  return decoded;
}

} // namespace vorly_installer
