// Serving the page files: the request rules, content types and the policy header, on a table of
// known files.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vshell/window_assets.h"

namespace {

using vshell::Asset;
using vshell::HtmlScriptHashes;
using vshell::PageAssets;

// Requests are resolved against this origin. A URL that does not begin with it falls back to the
// document, as the cases below show.
constexpr std::string_view ORIGIN = "vshell://localhost";
// HTML answers carry this policy, with the script hashes added to script-src.
constexpr std::string_view POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; "
    "base-uri 'self'; form-action 'none'";

// Compresses at default settings into a buffer sized by the library's worst-case bound, then trims
// it to the bytes written. A failure is recorded by EXPECT without stopping the test.
std::vector<std::uint8_t> brotli(std::string_view plain) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
      reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A page table like the program's, plus two entries that reach the ".html" and "/index.html"
// look-ups.
class Serving : public ::testing::Test {
protected:
  struct File {
    std::string path, plain;
  };
  // The woff2 entry is built with an explicit length of 12 so that its NUL bytes stay in the
  // string. Its type is then picked by the "wOF2" signature.
  const std::vector<File> files{
      {"/index.html", "<!doctype html>\n<title>page</title>"},
      {"/installer.js", "document.title = 'x';"},
      {"/star.js", "var star = 1;"},
      {"/installer.css", "body { color: red }"},
      {"/fonts/geist-latin-wght-normal.woff2", std::string("wOF2\0\1\0\0font", 12)},
      {"/fonts/OFL.txt", "Copyright the font's authors"},
      {"/guide.html", "<html><p>guide</p></html>"},
      {"/docs/index.html", "<!DOCTYPE HTML><p>docs</p>"},
  };
  // Every file is compressed before any Asset is built from these elements, so no later push_back
  // into compressed happens after an asset has taken one.
  std::vector<std::vector<std::uint8_t>> compressed;
  std::vector<Asset> assets;
  const std::array<std::string_view, 2> script_hashes{"'sha256-AAAA'", "'sha256-BBBB'"};
  const std::array<std::string_view, 1> guide_hashes{"'sha256-CCCC'"};
  // index.html has no inline-script hashes of its own. guide.html has one, which goes after the
  // table-wide hashes.
  std::array<HtmlScriptHashes, 2> html_hashes{};

  Serving() {
    for (const File& file : files) compressed.push_back(brotli(file.plain));
    for (std::size_t i = 0; i < files.size(); ++i) assets.push_back({files[i].path, compressed[i]});
    html_hashes = {{{"/index.html", {}}, {"/guide.html", guide_hashes}}};
  }
  PageAssets table() const { return PageAssets{assets, script_hashes, html_hashes}; }
  std::string plain(std::string_view path) const {
    for (const File& file : files)
      if (file.path == path) return file.plain;
    // An unknown path gives "", so a body check on it fails unless the body is empty.
    return "";
  }
};

struct Case {
  std::string url;
  std::string served_path;
  std::string content_type;
};

// An empty path and "//" give the index. Query and fragment are cut, and one trailing slash is
// dropped. Escapes are decoded before lookup, and ".html" and "/index.html" are tried as suffixes.
// Anything not found, other origins, and "localhostinstaller.js" (no separator after the origin)
// fall back to index.html. "installer.js//" loses only one slash, so it misses.
TEST_F(Serving, AnswersEachRequestWithTheFileTheRulesPick) {
  const std::vector<Case> cases{
      {"vshell://localhost", "/index.html", "text/html"},
      {"vshell://localhost/", "/index.html", "text/html"},
      {"vshell://localhost//", "/index.html", "text/html"},
      {"vshell://localhost/index.html", "/index.html", "text/html"},
      {"vshell://localhost/installer.js", "/installer.js", "text/javascript"},
      {"vshell://localhost/installer.js?v=2", "/installer.js", "text/javascript"},
      {"vshell://localhost/installer.js#top", "/installer.js", "text/javascript"},
      {"vshell://localhost/star.js?a=1#b", "/star.js", "text/javascript"},
      {"vshell://localhost/installer.css/", "/installer.css", "text/css"},
      {"vshell://localhost/fonts/geist-latin-wght-normal.woff2",
       "/fonts/geist-latin-wght-normal.woff2", "application/font-woff"},
      {"vshell://localhost/fonts/OFL.txt", "/fonts/OFL.txt", "text/plain"},
      {"vshell://localhost/fonts/OFL%2Etxt", "/fonts/OFL.txt", "text/plain"},
      {"vshell://localhost/%66onts/OFL.txt", "/fonts/OFL.txt", "text/plain"},
      {"vshell://localhost/guide", "/guide.html", "text/html"},
      {"vshell://localhost/docs", "/docs/index.html", "text/html"},
      {"vshell://localhost/docs/", "/docs/index.html", "text/html"},
      {"vshell://localhost/missing.js", "/index.html", "text/html"},
      {"vshell://localhost/fonts", "/index.html", "text/html"},
      {"vshell://localhost/installer.js//", "/index.html", "text/html"},
      {"vshell://localhost/installer.js?x=/star.js", "/installer.js", "text/javascript"},
      {"vshell://localhost/%FF", "/index.html", "text/html"},
      {"vshell://localhostinstaller.js", "/index.html", "text/html"},
      {"https://example.com/installer.js", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<vshell::AssetResponse> answer =
        vshell::serve_asset(table(), POLICY, ORIGIN, c.url);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path, c.served_path);
    EXPECT_EQ(answer->content_type, c.content_type);
    EXPECT_EQ(answer->body, plain(c.served_path));
    // Only answers for .html files carry a policy header.
    EXPECT_EQ(answer->content_security_policy.has_value(), c.served_path.ends_with(".html"));
  }
}

TEST_F(Serving, HtmlAnswersCarryThePolicyWithTheScriptHashesAppended) {
  // "/nothing/here" is not in the table, so the index is served. Its policy gains only the two
  // table hashes, since index.html's own list is empty.
  auto index = vshell::serve_asset(table(), POLICY, ORIGIN, "vshell://localhost/nothing/here");
  ASSERT_TRUE(index && index->content_security_policy);
  EXPECT_EQ(*index->content_security_policy,
            "default-src 'self'; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; style-src 'self'; "
            "img-src 'self' data:; font-src 'self'; connect-src ipc: http://ipc.localhost; "
            "object-src 'none'; base-uri 'self'; form-action 'none'");

  // A page's own inline-script hashes follow the table's script hashes.
  auto guide = vshell::serve_asset(table(), POLICY, ORIGIN, "vshell://localhost/guide.html");
  ASSERT_TRUE(guide && guide->content_security_policy);
  EXPECT_NE(guide->content_security_policy->find(
                "script-src 'self' 'sha256-AAAA' 'sha256-BBBB' 'sha256-CCCC';"),
            std::string::npos);

  // Without additions the policy goes out as it stands.
  auto plain_policy =
      vshell::serve_asset(table(), POLICY, ORIGIN, "vshell://localhost/index.html", false);
  ASSERT_TRUE(plain_policy && plain_policy->content_security_policy);
  EXPECT_EQ(*plain_policy->content_security_policy, POLICY);
}

TEST_F(Serving, NothingWithoutTheDocumentOrWithBrokenData) {
  // Dropping the first asset removes /index.html. A missing path then has no fallback and gets no
  // answer, while a file that is present is still served.
  std::vector<Asset> without_index(assets.begin() + 1, assets.end());
  PageAssets no_document{without_index, script_hashes, html_hashes};
  EXPECT_FALSE(vshell::serve_asset(no_document, POLICY, ORIGIN, "vshell://localhost/missing"));
  EXPECT_TRUE(vshell::serve_asset(no_document, POLICY, ORIGIN, "vshell://localhost/star.js"));

  const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37};
  std::vector<Asset> broken = assets;
  // Brotli data that fails to decode yields no answer for that file.
  broken[1].brotli = garbage;
  PageAssets broken_table{broken, script_hashes, html_hashes};
  EXPECT_FALSE(
      vshell::serve_asset(broken_table, POLICY, ORIGIN, "vshell://localhost/installer.js"));
}

TEST_F(Serving, DecompressesEveryRequestAnew) {
  // Two answers for the same file are independent copies of the plain bytes.
  auto first = vshell::serve_asset(table(), POLICY, ORIGIN, "vshell://localhost/star.js");
  auto second = vshell::serve_asset(table(), POLICY, ORIGIN, "vshell://localhost/star.js");
  ASSERT_TRUE(first && second);
  // Writing to the first body leaves the second unchanged, which shows that each answer owns its
  // bytes.
  first->body[0] = 'X';
  EXPECT_EQ(second->body, plain("/star.js"));
}

// Malformed or incomplete escapes stay literal. Decoded bytes that are not valid UTF-8 turn into
// U+FFFD (EF BF BD): one for a lone %FF or the cut sequence %E2%82, three for the surrogate
// %ED%A0%80, and two for the overlong %C0%AF.
TEST(PercentDecoding, DecodesEscapesAndReplacesWhatIsNotUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/fonts/OFL%2Etxt", "/fonts/OFL.txt"},
      {"%41%42c", "ABc"},
      {"%4", "%4"},
      {"%", "%"},
      {"%zz%2", "%zz%2"},
      {"100%", "100%"},
      {"%C3%A9", "\xC3\xA9"},
      {"a%2Fb", "a/b"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%E2%82x", "\xEF\xBF\xBDx"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"plain", "plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(vshell::percent_decode_lossy(in), out) << in;
}

// The result is "" for another origin, and when '?' or '#' follows the origin directly. "/a//"
// loses one slash and becomes "/a/".
TEST(RequestPath, CutsQueryAndFragmentAndOneTrailingSlash) {
  EXPECT_EQ(vshell::request_path(ORIGIN, "vshell://localhost/a/b/?q#f"), "/a/b");
  EXPECT_EQ(vshell::request_path(ORIGIN, "vshell://localhost/a//"), "/a/");
  EXPECT_EQ(vshell::request_path(ORIGIN, "vshell://localhost#/a"), "");
  EXPECT_EQ(vshell::request_path(ORIGIN, "vshell://localhost?/a"), "");
  EXPECT_EQ(vshell::request_path(ORIGIN, "vshell://elsewhere/a"), "");
  // The trailing "/" is cut before decoding, so an escaped one stays.
  EXPECT_EQ(vshell::request_path(ORIGIN, "vshell://localhost/a%2F"), "/a/");
}

// An HTML signature at the start, after whitespace, gives text/html whatever the extension, but
// "<htmlx>" does not count. The wOF2 magic gives the font type. Extensions match without regard to
// case, as ".TXT" shows. An unknown or missing extension gives application/octet-stream.
TEST(ContentType, SignatureFirstThenExtension) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"/index.html", "<!doctype html><p>", "text/html"},
      {"/page.txt", "  \n<!DOCTYPE HTML>", "text/html"},
      {"/page.txt", "<html lang=en>", "text/html"},
      {"/page.txt", "<htmlx>", "text/plain"},
      {"/font.bin", std::string("wOF2\0\1", 6), "application/font-woff"},
      {"/font.woff2", "not a font", "application/font-woff"},
      {"/a.js", "let a;", "text/javascript"},
      {"/a.mjs", "export {}", "text/javascript"},
      {"/a.css", "p{}", "text/css"},
      {"/a.TXT", "text", "text/plain"},
      {"/a.htm", "<p>", "text/html"},
      {"/archive.tar", "data", "application/octet-stream"},
      {"/no-extension", "data", "application/octet-stream"},
  };
  for (const auto& [path, data, type] : cases)
    EXPECT_EQ(vshell::content_type_of(path, data), type) << path << " " << data;
}

// Directives are split at ';', their whitespace is collapsed, empty ones are dropped, and the rest
// are joined with "; ". With no script-src present, one is appended holding only the extras. Empty
// extras leave every directive as it was.
TEST(Policy, SplitsDirectivesAndAppendsToScriptSrc) {
  const std::array<std::string_view, 2> extra{"'sha256-1'", "'sha256-2'"};
  EXPECT_EQ(vshell::policy_with_script_sources(
                "default-src 'self';  script-src   'self' ;img-src data:;", extra),
            "default-src 'self'; script-src 'self' 'sha256-1' 'sha256-2'; img-src data:");
  EXPECT_EQ(vshell::policy_with_script_sources("default-src 'self'", extra),
            "default-src 'self'; script-src 'sha256-1' 'sha256-2'");
  EXPECT_EQ(vshell::policy_with_script_sources("default-src 'self'; upgrade-insecure-requests", {}),
            "default-src 'self'; upgrade-insecure-requests");
}

} // namespace
