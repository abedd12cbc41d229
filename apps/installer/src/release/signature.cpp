/*
 * Parses minisign public-key and signature files into fixed-size byte arrays and checks data
 * against them. signature_matches is the whole path: it unwraps the base64 texts, parses the key
 * and the signature, and passes both to verify_signature. verify_signature compares the key ids,
 * checks the Ed25519 signature over the data or over its BLAKE2b hash, then checks the global
 * signature over the signature bytes and the trusted comment. DataHasher builds that hash piece by
 * piece so that a caller can pass it in. The first DataHasher or verification initializes
 * libsodium, and only once.
 */
#include "release/signature.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "common/text_lines.h"
#include "release/base64_text.h"

namespace vorly_installer {
namespace {

constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";
// The decoded key line is a two-byte tag, the 8-byte key id and the 32-byte key: 42 bytes, read
// below at offsets 0, 2 and 10.
constexpr std::size_t PUBLIC_KEY_BYTES = 2 + 8 + 32;
constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + 64;

// The first `count` lines of `text`, each without its line feed and one trailing carriage
// return; none when the text has fewer lines. A last line need not end with a line feed.
std::optional<std::vector<std::string_view>> first_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines = split_lines(text);
  // A last line without a line feed loses its carriage return too.
  if (!text.ends_with('\n') && !lines.empty() && lines.back().ends_with('\r'))
    lines.back().remove_suffix(1);
  if (lines.size() < count) return std::nullopt;
  lines.resize(count);
  return lines;
}

// Decodes one base64 line that must hold exactly `size` bytes.
std::optional<std::string> decode_exact(std::string_view line, std::size_t size) {
  std::optional<std::string> bytes = decode_base64(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// The caller must make sure `from` holds at least at + N bytes. decode_exact's fixed sizes do: for
// example, the 32-byte key read at offset 10 ends exactly at byte 42.
template <std::size_t N>
void copy_bytes(const std::string& from, std::size_t at, std::array<unsigned char, N>& to) {
  std::copy_n(reinterpret_cast<const unsigned char*>(from.data()) + at, N, to.begin());
}

bool ed25519_valid(const std::array<unsigned char, 64>& signature, const unsigned char* message,
                   std::size_t length, const std::array<unsigned char, 32>& key) {
  return crypto_sign_verify_detached(signature.data(), message, length, key.data()) == 0;
}

bool sodium_ready() {
  // A function-local static is initialized once, even across threads. sodium_init's result 1, for
  // an earlier initialization, also counts as ready. A failure stays false, so every later
  // verification returns false.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

} // namespace

std::optional<MinisignPublicKey> parse_public_key(std::string_view file_text) {
  auto lines = first_lines(file_text, 2);
  if (!lines) return std::nullopt;
  auto bytes = decode_exact((*lines)[1], PUBLIC_KEY_BYTES);
  // The key's tag accepts either second letter. Only the signature's tag decides whether the data
  // or its hash is verified.
  if (!bytes || (*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D'))
    return std::nullopt;
  MinisignPublicKey key;
  copy_bytes(*bytes, 2, key.key_id);
  copy_bytes(*bytes, 10, key.key);
  return key;
}

std::optional<MinisignSignature> parse_signature(std::string_view file_text) {
  auto lines = first_lines(file_text, 4);
  if (!lines) return std::nullopt;
  auto bytes = decode_exact((*lines)[1], SIGNATURE_BYTES);
  std::string_view comment_line = (*lines)[2];
  if (!bytes || !comment_line.starts_with(TRUSTED_COMMENT_PREFIX)) return std::nullopt;
  auto global = decode_exact((*lines)[3], 64);
  if (!global) return std::nullopt;

  MinisignSignature signature;
  std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  if (algorithm == "Ed")
    signature.content = SignedContent::Data;
  else if (algorithm == "ED")
    signature.content = SignedContent::DataHash;
  else
    return std::nullopt;
  copy_bytes(*bytes, 2, signature.key_id);
  copy_bytes(*bytes, 10, signature.signature);
  signature.trusted_comment = std::string(comment_line.substr(TRUSTED_COMMENT_PREFIX.size()));
  copy_bytes(*global, 0, signature.global_signature);
  return signature;
}

DataHasher::DataHasher() {
  sodium_ready();
  // These are the parameters the one-pass crypto_generichash in verify_signature uses: no key and
  // a 64-byte output. Both routes therefore give the same hash for the same data.
  crypto_generichash_init(&state_, nullptr, 0, std::tuple_size_v<DataHash>);
}

void DataHasher::update(std::string_view piece) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(piece.data()),
                            piece.size());
}

DataHash DataHasher::finish() {
  DataHash hash;
  crypto_generichash_final(&state_, hash.data(), hash.size());
  return hash;
}

bool verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::string_view data, const DataHash* data_hash) {
  if (!sodium_ready()) return false;
  if (signature.key_id != key.key_id) return false;

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (signature.content == SignedContent::DataHash) {
    DataHash hash;
    // A hash that is passed in is taken as the data's own; it is never compared with the data.
    if (data_hash)
      hash = *data_hash;
    else
      crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    if (!ed25519_valid(signature.signature, hash.data(), hash.size(), key.key)) return false;
  } else if (!ed25519_valid(signature.signature, bytes, data.size(), key.key)) {
    return false;
  }

  // The global signature covers the 64 raw signature bytes followed by the comment text, for
  // example 67 bytes for the comment "abc". It is checked only after the main signature has
  // passed.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  return ed25519_valid(signature.global_signature,
                       reinterpret_cast<const unsigned char*>(signed_comment.data()),
                       signed_comment.size(), key.key);
}

bool signature_matches(std::string_view data, std::string_view signature_base64,
                       std::string_view public_key_base64, const DataHash* data_hash) {
  // There are two layers of base64. This unwraps each whole file text, and the parsers then decode
  // the key and signature lines inside it.
  std::optional<std::string> key_text = decode_base64_text(public_key_base64);
  if (!key_text) return false;
  std::optional<std::string> signature_text = decode_base64_text(signature_base64);
  if (!signature_text) return false;
  std::optional<MinisignPublicKey> key = parse_public_key(*key_text);
  if (!key) return false;
  std::optional<MinisignSignature> signature = parse_signature(*signature_text);
  if (!signature) return false;
  return verify_signature(*key, *signature, data, data_hash);
}

} // namespace vorly_installer
