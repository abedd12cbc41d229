/*
 * Writes JSON string and number text byte by byte, without checking that the text is valid UTF-8.
 */
#include "json_text.h"

namespace vorly_installer {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\f': out += "\\f"; break;
    case '\r': out += "\\r"; break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out += HEX[byte >> 4];
        out += HEX[byte & 0xF];
      } else {
        // Bytes from 0x7F upward pass through as they are, so multi-byte UTF-8 sequences stay
        // intact.
        out += c;
      }
    }
  }
  out += '"';
}

void append_json_number(std::string& out, std::optional<std::uint64_t> number) {
  out += number ? std::to_string(*number) : "null";
}

} // namespace vorly_installer
