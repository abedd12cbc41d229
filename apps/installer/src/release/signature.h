// minisign public-key and signature files, and the check of downloaded bytes against them.
// The files are parsed here line by line, the way minisign itself reads them; the cryptography
// (Ed25519, BLAKE2b-512) is libsodium's. All functions are pure and may run on any thread.
#pragma once

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vorly_installer {

using MinisignKeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id;
  std::array<unsigned char, 32> key; // Ed25519
};

// What the Ed25519 signature covers: the data itself ("Ed", minisign's legacy form) or the
// data's BLAKE2b-512 hash ("ED", the default of current minisign).
enum class SignedContent { Data, DataHash };

struct MinisignSignature {
  SignedContent content;
  MinisignKeyId key_id;
  std::array<unsigned char, 64> signature;
  std::string trusted_comment;                    // the text after "trusted comment: "
  std::array<unsigned char, 64> global_signature; // over `signature` + `trusted_comment`
};

// Parses a public-key file: the first line is a comment and is not examined; the second line,
// without a trailing carriage return, must be base64 of exactly 42 bytes: "E" and "d" or "D",
// the key id and the key. None for anything else.
std::optional<MinisignPublicKey> parse_public_key(std::string_view file_text);

// Parses a signature file of four lines: an untrusted comment (not examined); base64 of exactly
// 74 bytes ("Ed" or "ED", the key id, the signature); "trusted comment: " and its text; base64
// of the 64-byte global signature. A trailing carriage return is removed from each line; lines
// after the fourth are not read. None for anything else.
std::optional<MinisignSignature> parse_signature(std::string_view file_text);

// The BLAKE2b-512 hash of data (no key, default parameters), as an "ED" signature covers it.
using DataHash = std::array<unsigned char, 64>;

// Hashes data fed in pieces, so that a download can be hashed while it arrives instead of in one
// more pass once it is complete.
class DataHasher {
public:
  DataHasher();
  void update(std::string_view piece);
  DataHash finish();

private:
  crypto_generichash_state state_;
};

// Whether `data` is what the holder of `key` signed: the key ids are equal, the signature
// verifies over the data (or its hash), and the global signature verifies over the signature
// bytes followed by the trusted comment.
// `data_hash`, when given, must be the DataHash of `data`; an "ED" signature is then checked
// against it without hashing `data` again.
bool verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::string_view data, const DataHash* data_hash = nullptr);

// The whole check of a download: `signature_base64` and `public_key_base64` are the base64 texts
// of a whole signature file and a whole public-key file (decoded by `decode_base64_text`). False
// on any failure, whatever its cause.
bool signature_matches(std::string_view data, std::string_view signature_base64,
                       std::string_view public_key_base64, const DataHash* data_hash = nullptr);

} // namespace vorly_installer
