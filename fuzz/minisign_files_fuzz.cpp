// minisign public-key and signature files, and the whole check of a download against them.
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "reference.h"
#include "release/signature.h"

namespace {

using vorly_fuzz::base64_encode;
using namespace vorly_installer;

// The start of a signature file's third line; the trusted comment is whatever follows it on that
// line.
constexpr std::string_view TRUSTED = "trusted comment: ";

// The lines of a file: split at line feeds, no empty line after a final one, one carriage return
// taken off the end of each.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty middle line. Empty text
  // gives no lines at all.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    // find gives npos when no line feed is left, so the last line runs to the end of the text.
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

template <std::size_t N> std::string bytes_of(const std::array<unsigned char, N>& array) {
  return std::string(array.begin(), array.end());
}

// The caller must pass at least N bytes. Only the first N are copied.
template <std::size_t N> std::array<unsigned char, N> array_of(std::string_view bytes) {
  std::array<unsigned char, N> array;
  std::copy_n(bytes.begin(), N, array.begin());
  return array;
}

// A parsed file holds exactly what its lines say.
void check_parsed(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  if (std::optional<MinisignPublicKey> key = parse_public_key(text)) {
    FUZZ_CHECK(lines.size() >= 2);
    // The decoded second line is a two-byte algorithm, the 8-byte key id, then the 32-byte key. A
    // key file may carry either algorithm name.
    std::string body = bytes_of(key->key_id) + bytes_of(key->key);
    FUZZ_CHECK(lines[1] == base64_encode("Ed" + body) || lines[1] == base64_encode("ED" + body));
  }
  if (std::optional<MinisignSignature> signature = parse_signature(text)) {
    FUZZ_CHECK(lines.size() >= 4);
    // "Ed" signs the data itself and "ED" signs its hash, so the name on the line must match the
    // parsed content kind.
    std::string algorithm = signature->content == SignedContent::Data ? "Ed" : "ED";
    FUZZ_CHECK(lines[1] == base64_encode(algorithm + bytes_of(signature->key_id) +
                                         bytes_of(signature->signature)));
    FUZZ_CHECK(lines[2] == std::string(TRUSTED) + signature->trusted_comment);
    FUZZ_CHECK(lines[3] == base64_encode(bytes_of(signature->global_signature)));
  }
}

// Files written from fields parse back to those fields, with either line end.
void check_written(std::string_view input) {
  // Two control bytes, an 8-byte id, 64 signature bytes and 64 global-signature bytes come first.
  // Everything from byte 138 on is the comment.
  if (input.size() < 2 + 8 + 64 + 64) return;
  // Bit 0 of the first byte picks the hashed form, and its bit 1 picks "\r\n" line ends. Bit 0 of
  // the second byte adds a carriage return to the comment.
  const bool hashed = input[0] & 1;
  const std::string_view end = input[0] & 2 ? "\r\n" : "\n";
  std::string_view id = input.substr(2, 8), sig = input.substr(10, 64),
                   global = input.substr(74, 64);
  std::string comment = std::string(input.substr(138)) + (input[1] & 1 ? "\r" : "");
  // A line feed would split the trusted-comment line, so it becomes a space.
  std::replace(comment.begin(), comment.end(), '\n', ' ');
  // One carriage return comes off the line: its own with "\r\n", else the comment's last one.
  std::string read_comment = comment;
  // Example: with "\n" ends, comment "x\r" is read as "x". With "\r\n" ends, the line's own
  // carriage return comes off, leaving "x\r".
  if (end == "\n" && read_comment.ends_with('\r')) read_comment.pop_back();

  // The key file reuses the first 32 signature bytes as the public key.
  std::string key_file =
      "untrusted comment: key" + std::string(end) +
      base64_encode((hashed ? "ED" : "Ed") + std::string(id) + std::string(sig.substr(0, 32))) +
      std::string(end);
  std::optional<MinisignPublicKey> key = parse_public_key(key_file);
  FUZZ_CHECK(key && key->key_id == array_of<8>(id) && key->key == array_of<32>(sig));

  std::string signature_file =
      "untrusted comment: signature" + std::string(end) +
      base64_encode((hashed ? "ED" : "Ed") + std::string(id) + std::string(sig)) +
      std::string(end) + std::string(TRUSTED) + comment + std::string(end) + base64_encode(global);
  std::optional<MinisignSignature> parsed = parse_signature(signature_file);
  FUZZ_CHECK(parsed);
  FUZZ_CHECK(parsed->content == (hashed ? SignedContent::DataHash : SignedContent::Data));
  FUZZ_CHECK(parsed->key_id == array_of<8>(id));
  FUZZ_CHECK(parsed->signature == array_of<64>(sig));
  FUZZ_CHECK(parsed->trusted_comment == read_comment);
  FUZZ_CHECK(parsed->global_signature == array_of<64>(global));
}

// The seed is 42 followed by zeros, so every run signs with the same key pair and the same
// eight-byte key id.
struct Signer {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08";

  Signer() {
    // libsodium must be initialised before any key or signature call.
    FUZZ_CHECK(sodium_init() >= 0);
    unsigned char seed[crypto_sign_SEEDBYTES] = {42};
    crypto_sign_seed_keypair(public_key, secret_key, seed);
  }

  std::string sign(std::string_view message) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key);
    return std::string(reinterpret_cast<char*>(signature), sizeof signature);
  }

  // The key file and the signature file are both handed to signature_matches as base64 of the
  // whole file text.
  std::string key_base64(std::string_view id) const {
    std::string key(reinterpret_cast<const char*>(public_key), sizeof public_key);
    return base64_encode("untrusted comment: minisign public key\n" +
                         base64_encode("Ed" + std::string(id) + key) + "\n");
  }

  // The base64 text of a signature file over `data`, as minisign writes it.
  std::string signature_base64(std::string_view data, bool hashed, const std::string& comment,
                               const std::string& signed_comment) const {
    std::string signature;
    // The hashed form signs the 64-byte BLAKE2b hash of the data instead of the data itself.
    if (hashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      signature = sign(std::string_view(reinterpret_cast<char*>(hash), sizeof hash));
    } else {
      signature = sign(data);
    }
    // The global signature covers the signature bytes followed by signed_comment. The file shows
    // comment, so passing two different texts models an edited trusted comment.
    std::string global = sign(signature + signed_comment);
    return base64_encode("untrusted comment: signature\n" +
                         base64_encode((hashed ? "ED" : "Ed") + key_id + signature) + "\n" +
                         std::string(TRUSTED) + comment + "\n" + base64_encode(global) + "\n");
  }
};

// The input as a download: signed by the key it is checked against, it passes in both forms;
// altered, with an edited trusted comment, or checked against another key id, it fails.
void check_download(std::string_view data) {
  // Static, so the key pair is made once per process rather than once per input.
  static const Signer signer;
  // The first 40 bytes can end partway through a character. They then fail the UTF-8 test and the
  // fixed comment is used.
  std::string comment =
      vorly_fuzz::utf8_valid(data.substr(0, 40)) ? std::string(data.substr(0, 40)) : "timestamp:1";
  // Trailing carriage returns are dropped as well, since the reader takes one off a "\n"-ended
  // line. The comment it reads would then differ from the signed one.
  std::replace(comment.begin(), comment.end(), '\n', ' ');
  while (comment.ends_with('\r')) comment.pop_back();
  const std::string key = signer.key_base64(signer.key_id);
  for (bool hashed : {false, true}) {
    std::string signature = signer.signature_base64(data, hashed, comment, comment);
    FUZZ_CHECK(signature_matches(data, signature, key));
    // This id differs from the signer's only in its last byte, while the key bytes stay the same.
    FUZZ_CHECK(
        !signature_matches(data, signature, signer.key_base64("\x01\x02\x03\x04\x05\x06\x07\x09")));
    FUZZ_CHECK(!signature_matches(
        data, signer.signature_base64(data, hashed, comment + "!", comment), key));
    if (!data.empty()) {
      std::string altered(data);
      // This flips the low bit of the middle byte, which is byte 0 for a one-byte input.
      altered[altered.size() / 2] ^= 0x01;
      FUZZ_CHECK(!signature_matches(altered, signature, key));
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Each check stands alone and reads the same input.
  check_parsed(input);
  check_written(input);
  check_download(input);
  return 0;
}
