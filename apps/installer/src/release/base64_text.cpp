#include "release/base64_text.h"

#include <sodium.h>

#include "common/unicode_text.h"

namespace vorly_installer {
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
