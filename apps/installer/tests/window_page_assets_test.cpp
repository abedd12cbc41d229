// The page table built into the program matches the files in ui/, and is served with the types and
// the policy the page relies on.
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/build_context.h"
#include "config/embedded.h"
#include "config/page_assets.h"

namespace {

std::string ui_file(const std::string& path) {
  std::ifstream in(std::string(VORLY_UI_DIR) + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a CSP hash source: the SHA-256 digest in padded standard base64, quoted as 'sha256-…'.
// The 32-byte digest takes 44 characters, making 53 in all; the buffer size also counts the
// terminating NUL.
std::string hash_source(const std::string& plain) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(plain.data()), plain.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

vshell::PageAssets table() {
  return {vorly_installer::PAGE_ASSETS, vorly_installer::SCRIPT_HASHES,
          vorly_installer::HTML_SCRIPT_HASHES};
}

// The type the page relies on for each kind of file it has.
std::string expected_type(std::string_view path) {
  // The first ending that matches decides; a path with none records a failure and returns an empty
  // type, so the comparison with the served type fails as well.
  static const std::vector<std::pair<std::string_view, std::string_view>> by_ending{
      {".html", "text/html"}, {".js", "text/javascript"},
      {".css", "text/css"},   {".woff2", "application/font-woff"},
      {".txt", "text/plain"},
  };
  for (const auto& [ending, type] : by_ending)
    if (path.ends_with(ending)) return std::string(type);
  ADD_FAILURE() << path << " is of a kind the page has no type for";
  return {};
}

// Every file of the build's list, in its order, compressed from ui/ and served whole.
TEST(PageAssets, HoldsEveryPageFileOfTheBuildsListCompressed) {
  std::vector<std::string_view> paths;
  for (const vshell::Asset& asset : vorly_installer::PAGE_ASSETS) paths.push_back(asset.path);
  // The table must list exactly the build's files in the same order, not just the same set.
  EXPECT_EQ(paths, std::vector<std::string_view>(vorly_installer::PAGE_FILES.begin(),
                                                 vorly_installer::PAGE_FILES.end()));
  for (const vshell::Asset& asset : vorly_installer::PAGE_ASSETS) {
    const std::string path(asset.path);
    SCOPED_TRACE(path);
    const std::string plain = ui_file(path);
    // Decompressing the embedded Brotli data must give the file now in ui/, so an embedded table
    // older than the files fails.
    EXPECT_EQ(vshell::brotli_decompress(asset.brotli), plain);

    auto answer = vshell::serve_asset(table(), vorly_installer::SECURITY_POLICY,
                                      "vshell://localhost", "vshell://localhost" + path);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->path, path);
    EXPECT_EQ(answer->content_type, expected_type(path));
    EXPECT_EQ(answer->body, plain);
    // Only the document gets a policy header; scripts, styles and fonts go out without one.
    EXPECT_EQ(answer->content_security_policy.has_value(), path == "/index.html");
  }
}

TEST(PageAssets, ScriptHashesFollowTheScriptFiles) {
  // sodium_init returns 0 on a first success and 1 when already set up, so any non-negative result
  // passes.
  ASSERT_EQ(sodium_init() >= 0, true);
  ASSERT_EQ(vorly_installer::SCRIPT_HASHES.size(), 2u);
  // The hashes follow the script files' order: installer.js first, then star.js.
  EXPECT_EQ(vorly_installer::SCRIPT_HASHES[0], hash_source(ui_file("/installer.js")));
  EXPECT_EQ(vorly_installer::SCRIPT_HASHES[1], hash_source(ui_file("/star.js")));
  for (std::string_view hash : vorly_installer::SCRIPT_HASHES) EXPECT_EQ(hash.size(), 53u);

  ASSERT_EQ(vorly_installer::HTML_SCRIPT_HASHES.size(), 1u);
  EXPECT_EQ(vorly_installer::HTML_SCRIPT_HASHES[0].path, "/index.html");
  EXPECT_TRUE(vorly_installer::HTML_SCRIPT_HASHES[0].hashes.empty());
}

TEST(PageAssets, TheDocumentsPolicyListsThePolicysSourcesThenBothHashes) {
  // A path with no file of its own, such as /welcome, is answered with the document too, so the
  // policy comes with every page URL.
  for (std::string url :
       {"vshell://localhost/", "vshell://localhost/index.html", "vshell://localhost/welcome"}) {
    auto answer =
        vshell::serve_asset(table(), vorly_installer::SECURITY_POLICY, "vshell://localhost", url);
    ASSERT_TRUE(answer && answer->content_security_policy) << url;
    EXPECT_EQ(answer->path, "/index.html");
    // The script hashes are added after 'self' in script-src, in table order; every other
    // directive stays as written.
    EXPECT_EQ(*answer->content_security_policy,
              "default-src 'self'; script-src 'self' " +
                  std::string(vorly_installer::SCRIPT_HASHES[0]) + " " +
                  std::string(vorly_installer::SCRIPT_HASHES[1]) +
                  "; style-src 'self'; img-src 'self' data:; font-src 'self'; "
                  "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; "
                  "form-action 'none'");
    // The document itself goes out unchanged.
    EXPECT_EQ(answer->body, ui_file("/index.html"));
  }
}

} // namespace
