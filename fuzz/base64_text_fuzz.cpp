// Base64 in its one canonical form, and the base64 text of a whole file (key, signature).
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "reference.h"
#include "release/base64_text.h"

namespace {

using vorly_fuzz::base64_encode;
using vorly_fuzz::utf8_valid;
using vorly_fuzz::WHITE_SPACE;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  using vorly_installer::decode_base64;
  using vorly_installer::decode_base64_text;

  // The input as base64: what decodes is the one encoding of its bytes, so it re-encodes to itself.
  if (std::optional<std::string> bytes = decode_base64(input))
    FUZZ_CHECK(base64_encode(*bytes) == input);
  // The input as bytes: their encoding decodes back to them.
  const std::string encoded = base64_encode(input);
  FUZZ_CHECK(decode_base64(encoded) == std::string(input));

  // The input as a file's base64 text: only a UTF-8 text made of white space, the encoding of a
  // UTF-8 text, and white space again decodes, and gives that text.
  if (std::optional<std::string> text = decode_base64_text(input)) {
    FUZZ_CHECK(utf8_valid(*text));
    FUZZ_CHECK(utf8_valid(input));
    FUZZ_CHECK(vorly_fuzz::strip_white_space(input) == base64_encode(*text));
  }

  // The input as the file's text: its encoding, with any white space around it, decodes to it
  // when it is UTF-8 and never otherwise; white space inside the encoding fails.
  std::string_view before = WHITE_SPACE[size % WHITE_SPACE.size()];
  std::string_view after = WHITE_SPACE[(size / WHITE_SPACE.size()) % WHITE_SPACE.size()];
  std::string padded = std::string(before) + encoded + std::string(after);
  if (utf8_valid(input)) {
    FUZZ_CHECK(decode_base64_text(encoded) == std::string(input));
    FUZZ_CHECK(decode_base64_text(padded) == std::string(input));
    if (encoded.size() >= 2) {
      std::string split = encoded;
      split.insert(split.size() / 2, after);
      FUZZ_CHECK(!decode_base64_text(split));
    }
  } else {
    FUZZ_CHECK(!decode_base64_text(encoded));
    FUZZ_CHECK(!decode_base64_text(padded));
  }
  return 0;
}
