/*
 * Tests the release signature check: parse_signature and parse_public_key read minisign-style
 * texts, and signature_matches takes the data, the base64 of a signature file and the base64 of a
 * public key file and says whether they fit. Each test signs with a fixture MinisignKey, in one or
 * both forms, prehashed and legacy. It then edits lines of the file with split_lines, join_lines
 * and with_line, or edits the data, and checks the verdict. Each SignatureCheck test gets a fresh
 * key and 100000 bytes of non-text data, and its matches helper encodes the file before checking.
 * The last test passes a hash built piecewise by DataHasher as an optional fourth argument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/minisign.h"
#include "release/base64_text.h"
#include "release/signature.h"

namespace vorly_installer {
namespace {

using vorly_test::base64_encode;
using vorly_test::MinisignForm;
using vorly_test::MinisignKey;

// Most SignatureCheck tests loop over this array, so both algorithms face the same cases.
const MinisignForm BOTH_FORMS[] = {MinisignForm::Prehashed, MinisignForm::Legacy};

// Only a label for failure messages, so a failing loop shows which form broke.
std::string form_name(MinisignForm form) { return form == MinisignForm::Prehashed ? "ED" : "Ed"; }

// Splits on '\n' only and keeps any '\r'. A trailing line feed yields a final empty element:
// "a\nb\n" gives {"a", "b", ""}, so join_lines with "\n" restores the text exactly.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// With "\r\n" as separator every line feed becomes CRLF, the final one included, because the
// trailing empty element gets a separator before it.
std::string join_lines(const std::vector<std::string>& lines, const std::string& separator = "\n") {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? separator : "") + lines[i];
  return text;
}

// The signature file with line `index` (0-based) replaced.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
  std::vector<std::string> lines = split_lines(file);
  // at() throws std::out_of_range when the file has fewer than index + 1 lines, instead of writing
  // past the end.
  lines.at(index) = line;
  return join_lines(lines);
}

// Data that is not text, so that no line handling could touch it unnoticed.
std::string archive_like(std::size_t size) {
  std::string data(size, '\0');
  // The bytes are deterministic for a given size and span the whole 0 to 255 range, '\0' and '\n'
  // included.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 7) % 256);
  return data;
}

class SignatureCheck : public ::testing::Test {
protected:
  MinisignKey key;
  std::string data = archive_like(100000);

  // signature_matches expects the base64 text of the file, so the plain file is encoded here.
  bool matches(const std::string& signature_file, const std::string& checked_data) {
    return signature_matches(checked_data, base64_encode(signature_file), key.public_key_base64());
  }
};

TEST_F(SignatureCheck, AcceptsBothAlgorithms) {
  for (MinisignForm form : BOTH_FORMS) {
    std::string file = key.sign(data, form, "release 1.4.2");
    auto parsed = parse_signature(file);
    ASSERT_TRUE(parsed) << form_name(form);
    EXPECT_EQ(parsed->content,
              form == MinisignForm::Prehashed ? SignedContent::DataHash : SignedContent::Data);
    EXPECT_EQ(parsed->trusted_comment, "release 1.4.2");
    // The signature carries the same key_id that the public key file yields.
    EXPECT_EQ(parsed->key_id, parse_public_key(key.public_key_file())->key_id);
    EXPECT_TRUE(signature_matches(data, base64_encode(file), key.public_key_base64()))
        << form_name(form);
  }
}

TEST_F(SignatureCheck, AcceptsEmptyDataAndTheDefaultTrustedComment) {
  for (MinisignForm form : BOTH_FORMS) {
    // Two arguments to sign mean the default trusted comment. Empty data still verifies, and a
    // single extra byte fails.
    EXPECT_TRUE(matches(key.sign("", form), "")) << form_name(form);
    EXPECT_FALSE(matches(key.sign("", form), "x")) << form_name(form);
  }
}

TEST_F(SignatureCheck, RefusesASignatureByAnotherKey) {
  MinisignKey other;
  for (MinisignForm form : BOTH_FORMS) {
    std::string file = other.sign(data, form);
    EXPECT_NE(parse_signature(file)->key_id, parse_public_key(key.public_key_file())->key_id);
    EXPECT_FALSE(matches(file, data)) << form_name(form);
    // The same file passes with its own key, so the refusal above comes from the key and not from
    // a broken file.
    EXPECT_TRUE(signature_matches(data, base64_encode(file), other.public_key_base64()));
  }
}

TEST_F(SignatureCheck, RefusesAnEditedTrustedComment) {
  for (MinisignForm form : BOTH_FORMS) {
    std::string file = key.sign(data, form, "version 1.4.2");
    ASSERT_TRUE(matches(file, data));
    EXPECT_FALSE(matches(with_line(file, 2, "trusted comment: version 1.4.3"), data))
        << form_name(form);
    EXPECT_FALSE(matches(with_line(file, 2, "trusted comment: version 1.4.2 "), data))
        << form_name(form);
    EXPECT_FALSE(matches(with_line(file, 2, "trusted comment: "), data)) << form_name(form);
  }
}

TEST_F(SignatureCheck, RefusesCutOrAlteredData) {
  for (MinisignForm form : BOTH_FORMS) {
    std::string file = key.sign(data, form);
    std::string flipped = data;
    // Flips the lowest bit of the middle byte, byte 50000 of the 100000.
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_FALSE(matches(file, data.substr(0, data.size() - 1))) << form_name(form);
    EXPECT_FALSE(matches(file, data.substr(0, data.size() / 2))) << form_name(form);
    EXPECT_FALSE(matches(file, flipped)) << form_name(form);
    EXPECT_FALSE(matches(file, data + '\0')) << form_name(form);
    EXPECT_FALSE(matches(file, "")) << form_name(form);
  }
}

TEST_F(SignatureCheck, ChecksLargeDataInBothForms) {
  std::string large = archive_like(6 * 1024 * 1024);
  for (MinisignForm form : BOTH_FORMS) {
    std::string file = key.sign(large, form);
    EXPECT_TRUE(matches(file, large)) << form_name(form);
    // Flipping the last byte and flipping it back leaves the same data for the next form.
    large.back() ^= 0x80;
    EXPECT_FALSE(matches(file, large)) << form_name(form);
    large.back() ^= 0x80;
  }
}

TEST_F(SignatureCheck, SignatureTextMayHaveWhiteSpaceAroundButNotInside) {
  std::string encoded = key.sign_base64(data);
  std::string public_key = key.public_key_base64();
  for (const std::string& text : {"\n" + encoded, encoded + "\n", " " + encoded, encoded + " ",
                                  "\r\n" + encoded + "\r\n", "\t " + encoded + "\n\n"})
    EXPECT_TRUE(signature_matches(data, text, public_key)) << testing::PrintToString(text);
  // Three separators at four positions give twelve texts, and each of them must be refused.
  for (std::size_t at : {std::size_t{4}, std::size_t{76}, encoded.size() / 2, encoded.size() - 4}) {
    for (const char* inside : {"\n", "\r\n", " "}) {
      std::string text = encoded;
      text.insert(at, inside);
      EXPECT_FALSE(signature_matches(data, text, public_key)) << testing::PrintToString(text);
    }
  }
}

TEST_F(SignatureCheck, RefusesASignatureTextWithoutItsPadding) {
  // Find a trusted comment that makes the file's base64 end in padding.
  std::string encoded;
  // Tries "c", "cc" and "ccc". Base64 pads unless the length is a multiple of 3, and three
  // consecutive file lengths cover every remainder, so at least two of them end in '='.
  for (std::string comment = "c"; comment.size() < 4; comment += "c") {
    encoded = key.sign_base64(data, MinisignForm::Prehashed, comment);
    if (encoded.ends_with('=')) break;
  }
  ASSERT_TRUE(encoded.ends_with('='));
  ASSERT_TRUE(signature_matches(data, encoded, key.public_key_base64()));
  while (encoded.ends_with('=')) encoded.pop_back();
  EXPECT_FALSE(signature_matches(data, encoded, key.public_key_base64()));
}

TEST_F(SignatureCheck, PublicKeyTextMayHaveWhiteSpaceAroundAndCarriageReturns) {
  std::string file = key.sign(data);
  std::string signature = base64_encode(file);
  // CRLF after every line, including the last.
  std::string crlf_key = join_lines(split_lines(key.public_key_file()), "\r\n");
  EXPECT_TRUE(signature_matches(data, signature, base64_encode(crlf_key)));
  EXPECT_TRUE(signature_matches(data, signature, "\n" + key.public_key_base64() + " \n"));
  // A key file without its final line feed.
  std::string bare = key.public_key_file();
  ASSERT_TRUE(bare.ends_with('\n'));
  bare.pop_back();
  EXPECT_TRUE(signature_matches(data, signature, base64_encode(bare)));
}

TEST_F(SignatureCheck, SignatureFileLinesAsMinisignReadsThem) {
  std::string file = key.sign(data, MinisignForm::Prehashed, "comment");
  ASSERT_TRUE(file.ends_with('\n'));
  // Accepted: carriage returns before the line feeds, no final line feed, lines after the
  // fourth, and any untrusted comment.
  EXPECT_TRUE(matches(join_lines(split_lines(file), "\r\n"), data));
  // Drops the final line feed.
  EXPECT_TRUE(matches(file.substr(0, file.size() - 1), data));
  EXPECT_TRUE(matches(file + "more\n", data));
  EXPECT_TRUE(matches(with_line(file, 0, ""), data));
  EXPECT_TRUE(matches(with_line(file, 0, "anything at all"), data));
}

TEST(ParseSignature, RefusesOtherShapes) {
  MinisignKey key;
  std::string file = key.sign("data", MinisignForm::Prehashed, "comment");
  std::vector<std::string> lines = split_lines(file);
  std::string signature_bytes = *decode_base64(lines[1]);
  std::string global_bytes = *decode_base64(lines[3]);
  auto with_algorithm = [&](const std::string& algorithm) {
    // Replaces only the first two decoded bytes, so the rest of the signature stays valid.
    return with_line(file, 1, base64_encode(algorithm + signature_bytes.substr(2)));
  };
  // The unedited file and the "Ed" marker parse, so each refusal below comes from its own edit.
  ASSERT_TRUE(parse_signature(file));
  ASSERT_TRUE(parse_signature(with_algorithm("Ed")));
  const std::string cases[] = {
      "",
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n", // three lines
      lines[0] + "\n" + lines[1] + "\n" + lines[2],
      lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n", // the comment line left out
      with_line(file, 2, "trusted comment:comment"),
      with_line(file, 2, "Trusted comment: comment"),
      with_line(file, 2, " trusted comment: comment"),
      with_line(file, 2, "untrusted comment: comment"),
      with_algorithm("ed"),
      with_algorithm("EE"),
      with_algorithm("Ec"),
      with_algorithm("Sc"),
      with_line(file, 1, base64_encode(signature_bytes.substr(0, 73))),
      with_line(file, 1, base64_encode(signature_bytes + "x")),
      with_line(file, 1, lines[1] + "="),
      with_line(file, 1, " " + lines[1]),
      with_line(file, 1, lines[1] + " "),
      with_line(file, 1, lines[1].substr(0, 40) + "\n" + lines[1].substr(40)),
      with_line(file, 1, ""),
      with_line(file, 3, base64_encode(global_bytes.substr(0, 63))),
      with_line(file, 3, base64_encode(global_bytes + "x")),
      with_line(file, 3, lines[3].substr(0, lines[3].size() - 2)),
      with_line(file, 3, ""),
  };
  // Each shape must fail on its own; the printed text tells which one did not.
  for (const auto& text : cases)
    EXPECT_FALSE(parse_signature(text)) << testing::PrintToString(text);
}

TEST(ParsePublicKey, AcceptsEdAndEDAndRefusesOtherShapes) {
  MinisignKey key;
  std::vector<std::string> lines = split_lines(key.public_key_file());
  std::string bytes = *decode_base64(lines[1]);
  // The key line decodes to a 2-byte marker, an 8-byte key id at offset 2 and a 32-byte key at
  // offset 10, 42 bytes in all, as the checks below use.
  ASSERT_EQ(bytes.substr(0, 2), "Ed");
  auto with_bytes = [&](const std::string& replacement) {
    return lines[0] + "\n" + base64_encode(replacement) + "\n";
  };
  auto parsed = parse_public_key(key.public_key_file());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::string(parsed->key_id.begin(), parsed->key_id.end()), bytes.substr(2, 8));
  EXPECT_EQ(std::string(parsed->key.begin(), parsed->key.end()), bytes.substr(10, 32));
  EXPECT_TRUE(parse_public_key(with_bytes("ED" + bytes.substr(2))));
  // CRLF line ends, a lone trailing '\r' and an empty first line are all accepted.
  EXPECT_TRUE(parse_public_key(lines[0] + "\r\n" + lines[1] + "\r\n"));
  EXPECT_TRUE(parse_public_key(lines[0] + "\n" + lines[1] + "\r"));
  EXPECT_TRUE(parse_public_key("\n" + lines[1]));

  // substr(0, 41) is one byte short of the 42, and bytes + "x" one byte long.
  const std::string cases[] = {
      "",
      lines[0],
      lines[0] + "\n",
      lines[1] + "\n", // the key line alone is the first line
      with_bytes("Ex" + bytes.substr(2)),
      with_bytes("ed" + bytes.substr(2)),
      with_bytes("RW" + bytes.substr(2)),
      with_bytes(bytes.substr(0, 41)),
      with_bytes(bytes + "x"),
      lines[0] + "\n" + lines[1].substr(0, lines[1].size() - 1) + "\n",
      lines[0] + "\n " + lines[1] + "\n",
      lines[0] + "\n" + lines[1] + " \n",
      lines[0] + "\n" + lines[1] + "\r\r\n",
  };
  for (const auto& text : cases)
    EXPECT_FALSE(parse_public_key(text)) << testing::PrintToString(text);
}

TEST_F(SignatureCheck, AKeyMarkedEDVerifiesLikeItsEdForm) {
  std::string file = key.sign(data);
  std::vector<std::string> lines = split_lines(key.public_key_file());
  std::string bytes = *decode_base64(lines[1]);
  // Only the marker changes, so verification must use the same key bytes.
  std::string marked = lines[0] + "\n" + base64_encode("ED" + bytes.substr(2)) + "\n";
  EXPECT_TRUE(signature_matches(data, base64_encode(file), base64_encode(marked)));
}

// A lax decoder reads any byte from 0x80 up as "/", so a two-byte letter such as "é" would stand
// for "//" in a line of the signature file and the forged file would still verify.
TEST_F(SignatureCheck, RefusesALetterInPlaceOfTwoSlashes) {
  for (MinisignForm form : BOTH_FORMS) {
    // Signatures are random-looking: sign with new trusted comments until a line holds "//".
    std::string file;
    std::size_t line = 0, at = std::string::npos;
    for (int attempt = 0; attempt < 2000 && at == std::string::npos; ++attempt) {
      file = key.sign(data, form, "release 1.4.2 #" + std::to_string(attempt));
      std::vector<std::string> lines = split_lines(file);
      for (line = 1; line < 4 && at == std::string::npos; line += 2) at = lines[line].find("//");
      line -= 2;
    }
    ASSERT_NE(at, std::string::npos) << form_name(form);
    ASSERT_TRUE(matches(file, data)) << form_name(form);
    std::string forged = split_lines(file)[line];
    // Two characters are replaced by two bytes, so the line keeps its length.
    forged.replace(at, 2, "\xC3\xA9");
    EXPECT_FALSE(matches(with_line(file, line, forged), data)) << form_name(form) << " " << forged;
  }
}

TEST_F(SignatureCheck, RefusesTextsThatAreNoCanonicalBase64OfUtf8) {
  std::string file = key.sign(data);
  std::string public_key = key.public_key_base64();
  // minisign itself would ignore the untrusted comment, but the text must be UTF-8.
  EXPECT_FALSE(
      signature_matches(data, base64_encode(with_line(file, 0, "untrusted \xFF")), public_key));
  // An empty signature text and an empty key text are both refused.
  EXPECT_FALSE(signature_matches(data, "", public_key));
  EXPECT_FALSE(signature_matches(data, key.sign_base64(data), ""));
  EXPECT_FALSE(signature_matches(data, file, public_key)); // the file itself, not its base64
}

} // namespace
} // namespace vorly_installer

namespace vorly_installer {
namespace {

TEST_F(SignatureCheck, AHashMadeInPiecesStandsInForTheDataInThePrehashedForm) {
  DataHasher hasher;
  // Pieces of 777 bytes: 128 full pieces and a last one of 544, since substr clamps at the end.
  for (std::size_t at = 0; at < data.size(); at += 777)
    hasher.update(std::string_view(data).substr(at, 777));
  DataHash hash = hasher.finish();
  DataHash other = hash;
  // other differs from the true hash only in the lowest bit of its first byte.
  other[0] ^= 1;

  std::string prehashed = base64_encode(key.sign(data, MinisignForm::Prehashed));
  EXPECT_TRUE(signature_matches(data, prehashed, key.public_key_base64(), &hash));
  EXPECT_FALSE(signature_matches(data, prehashed, key.public_key_base64(), &other));
  // The legacy form signs the data itself, so the hash plays no part there.
  std::string legacy = base64_encode(key.sign(data, MinisignForm::Legacy));
  // Even a wrong hash passes in the legacy form.
  EXPECT_TRUE(signature_matches(data, legacy, key.public_key_base64(), &other));
  // Data without its first byte fails even with the correct hash, so the legacy form reads the
  // data itself.
  EXPECT_FALSE(signature_matches(data.substr(1), legacy, key.public_key_base64(), &hash));
}

} // namespace
} // namespace vorly_installer
