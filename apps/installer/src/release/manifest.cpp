#include "release/manifest.h"

#include <cstdint>
#include <utility>

#include "common/unicode_text.h"

// A reader written for this one document rather than a general JSON library: the manifest's rules
// decide which strings must be UTF-8 and which values are only skipped. nlohmann-json, the JSON
// library at hand, accepts what must fail here (a byte-order mark; anything after a NUL byte,
// which it takes for the end of input) and refuses what must pass (a number beyond the range of
// a double, or a lone surrogate escape, in a value that is only skipped).

namespace vorly_installer {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every member function reads one piece of the document at the cursor, after any white space,
// and returns false at the first breach; the whole decoding then fails, so no state needs to be
// restored.
class ManifestReader {
public:
  explicit ManifestReader(std::string_view body) : in_(body) {}

  std::optional<Manifest> read() {
    Manifest manifest;
    if (!top_level(manifest)) return std::nullopt;
    skip_white_space();
    if (pos_ != in_.size()) return std::nullopt;
    return manifest;
  }

private:
  bool top_level(Manifest& manifest) {
    if (next_is('{')) {
      bool has_version = false, has_platforms = false;
      return object([&](const std::string& key) {
               if (key == "version") return once(has_version) && string(&manifest.version);
               if (key == "platforms") return once(has_platforms) && platforms(manifest.platforms);
               return skip_value();
             }) &&
             has_version && has_platforms;
    }
    if (next_is('[')) {
      std::size_t count = 0;
      return array([&](std::size_t index) {
               count = index + 1;
               if (index == 0) return string(&manifest.version);
               if (index == 1) return platforms(manifest.platforms);
               return false;
             }) &&
             count == 2;
    }
    return false;
  }

  bool platforms(std::map<std::string, PlatformFile>& platforms) {
    if (!next_is('{')) return false;
    return object([&](const std::string& key) {
      PlatformFile entry;
      if (!platform_file(entry)) return false;
      platforms.insert_or_assign(key, std::move(entry));
      return true;
    });
  }

  bool platform_file(PlatformFile& entry) {
    if (next_is('{')) {
      bool has_url = false, has_signature = false;
      return object([&](const std::string& key) {
               if (key == "url") return once(has_url) && string(&entry.url);
               if (key == "signature") return once(has_signature) && string(&entry.signature);
               return skip_value();
             }) &&
             has_url && has_signature;
    }
    if (next_is('[')) {
      std::size_t count = 0;
      return array([&](std::size_t index) {
               count = index + 1;
               if (index == 0) return string(&entry.url);
               if (index == 1) return string(&entry.signature);
               return false;
             }) &&
             count == 2;
    }
    return false;
  }

  static bool once(bool& seen) { return !std::exchange(seen, true); }

  // --- JSON grammar (RFC 8259) ---

  void skip_white_space() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
      ++pos_;
  }

  // Skips white space and tells whether the next character is `c`, without consuming it.
  bool next_is(char c) {
    skip_white_space();
    return pos_ < in_.size() && in_[pos_] == c;
  }

  bool consume(char c) {
    if (!next_is(c)) return false;
    ++pos_;
    return true;
  }

  bool enter(char bracket) {
    if (!consume(bracket)) return false;
    return ++depth_ <= MANIFEST_MAX_DEPTH;
  }

  // An object at the cursor; `member(key)` reads each member's value.
  template <class Member> bool object(Member member) {
    if (!enter('{')) return false;
    if (!consume('}')) {
      do {
        std::string key;
        if (!string(&key) || !consume(':') || !member(key)) return false;
      } while (consume(','));
      if (!consume('}')) return false;
    }
    --depth_;
    return true;
  }

  // An array at the cursor; `element(index)` reads each element.
  template <class Element> bool array(Element element) {
    if (!enter('[')) return false;
    if (!consume(']')) {
      std::size_t index = 0;
      do {
        if (!element(index++)) return false;
      } while (consume(','));
      if (!consume(']')) return false;
    }
    --depth_;
    return true;
  }

  // A string at the cursor. With `out`, its unescaped bytes are stored there and must be valid
  // UTF-8; without, the string is only checked for well-formedness and skipped.
  bool string(std::string* out) {
    if (!consume('"')) return false;
    while (pos_ < in_.size()) {
      char c = in_[pos_++];
      if (c == '"') return !out || is_valid_utf8(*out);
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        if (out) *out += c;
        continue;
      }
      if (pos_ >= in_.size()) return false;
      char escape = in_[pos_++];
      char plain = 0;
      switch (escape) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        std::uint32_t unit;
        if (!hex4(unit)) return false;
        if (out && !unicode_escape(unit, *out)) return false;
        continue;
      }
      default: return false;
      }
      if (out) *out += plain;
    }
    return false;
  }

  // Four hexadecimal digits at the cursor.
  bool hex4(std::uint32_t& unit) {
    if (in_.size() - pos_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      int digit = hex_value(in_[pos_++]);
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // Appends the character of a \u escape whose four digits gave `unit`; a high surrogate takes
  // the low surrogate escape that must follow it. An unpaired surrogate is no UTF-8 text.
  bool unicode_escape(std::uint32_t unit, std::string& out) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (in_.substr(pos_, 2) != "\\u") return false;
      pos_ += 2;
      std::uint32_t low;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, unit);
    return true;
  }

  // Any value at the cursor, checked against the grammar and dropped.
  bool skip_value() {
    skip_white_space();
    if (pos_ >= in_.size()) return false;
    switch (in_[pos_]) {
    case '{': return object([&](const std::string&) { return skip_value(); });
    case '[': return array([&](std::size_t) { return skip_value(); });
    case '"': return string(nullptr);
    case 't': return literal("true");
    case 'f': return literal("false");
    case 'n': return literal("null");
    default: return number();
    }
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?; only its form matters, never its value.
  bool number() {
    if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
    if (pos_ < in_.size() && in_[pos_] == '0')
      ++pos_;
    else if (!digits())
      return false;
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  // One or more decimal digits at the cursor.
  bool digits() {
    std::size_t start = pos_;
    while (pos_ < in_.size() && is_digit(in_[pos_])) ++pos_;
    return pos_ > start;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

} // namespace

std::optional<Manifest> decode_manifest(std::string_view body) {
  return ManifestReader(body).read();
}

} // namespace vorly_installer
