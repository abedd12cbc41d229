// The built-in application context: identity, window, security, icons, package and permissions.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "build_settings.h"
#include "config/build_context.h"
#include "config/embedded.h"
#include "config/page_assets.h"

namespace {

// Reads a file below the installer's source folder as raw bytes; a missing file records a failure
// but returns an empty string, so the caller's comparison fails too instead of the test stopping.
std::string source_file(const std::string& relative) {
  std::ifstream in(std::string(VORLY_INSTALLER_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads four bytes at the offset as one unsigned big-endian number, the byte order PNG uses for
// lengths and sizes; bytes 00 00 02 00 give 512. The caller must keep at + 4 within the span.
std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
         std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
}

// gtest makes a fresh fixture for each test, so every test sees a context newly built from the
// three embedded page tables.
class BuiltContext : public ::testing::Test {
protected:
  const vshell::Context context = vorly_installer::build_context(
      vshell::PageAssets{vorly_installer::PAGE_ASSETS, vorly_installer::SCRIPT_HASHES,
                         vorly_installer::HTML_SCRIPT_HASHES});
};

TEST_F(BuiltContext, Identity) {
  EXPECT_EQ(context.config.product_name, "Vorly Setup");
  EXPECT_EQ(context.config.version, "0.1.0");
  EXPECT_EQ(context.config.identifier, VORLY_APP_IDENTIFIER);
  using Pair = std::pair<std::string, std::string>;
  // The property list carries the product name and then the same version text twice, in this
  // order.
  EXPECT_EQ(context.config.info_plist, (std::vector<Pair>{{"CFBundleName", "Vorly Setup"},
                                                          {"CFBundleShortVersionString", "0.1.0"},
                                                          {"CFBundleVersion", "0.1.0"}}));
}

TEST_F(BuiltContext, OneFixedWindowLabelledMain) {
  // ASSERT rather than EXPECT, because front() on an empty list would be undefined.
  ASSERT_EQ(context.config.windows.size(), 1u);
  const vshell::WindowConfig& window = context.config.windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Vorly Setup");
  EXPECT_EQ(window.width, 640);
  EXPECT_EQ(window.height, 400);
  EXPECT_TRUE(window.center);
  EXPECT_FALSE(window.resizable);
  EXPECT_FALSE(window.maximizable);
  EXPECT_EQ(window.title_bar_style, vshell::TitleBarStyle::Overlay);
  EXPECT_TRUE(window.hidden_title);
  EXPECT_EQ(window.traffic_light_position, (vshell::LogicalPosition{18, 23}));
  EXPECT_EQ(window.background_color, (vshell::Rgba{9, 10, 14, 255}));

  // Everything else is the shell's default.
  const vshell::WindowConfig defaults;
  EXPECT_EQ(window.create, defaults.create);
  EXPECT_EQ(window.visible, defaults.visible);
  EXPECT_EQ(window.focus, defaults.focus);
  EXPECT_EQ(window.focusable, defaults.focusable);
  EXPECT_EQ(window.minimizable, defaults.minimizable);
  EXPECT_EQ(window.closable, defaults.closable);
  EXPECT_EQ(window.decorations, defaults.decorations);
  EXPECT_EQ(window.shadow, defaults.shadow);
  EXPECT_EQ(window.fullscreen, defaults.fullscreen);
  EXPECT_EQ(window.maximized, defaults.maximized);
  EXPECT_EQ(window.transparent, defaults.transparent);
  EXPECT_EQ(window.always_on_top, defaults.always_on_top);
  EXPECT_EQ(window.always_on_bottom, defaults.always_on_bottom);
  EXPECT_EQ(window.visible_on_all_workspaces, defaults.visible_on_all_workspaces);
  EXPECT_EQ(window.content_protected, defaults.content_protected);
  EXPECT_EQ(window.accept_first_mouse, defaults.accept_first_mouse);
  EXPECT_EQ(window.drag_drop_enabled, defaults.drag_drop_enabled);
  EXPECT_EQ(window.zoom_hotkeys_enabled, defaults.zoom_hotkeys_enabled);
  // The comparisons with the defaults would still pass if the shell's defaults changed, so these
  // two lines pin the values the window relies on.
  EXPECT_TRUE(window.visible && window.focus && window.closable && window.decorations);
  EXPECT_FALSE(window.zoom_hotkeys_enabled);
}

TEST_F(BuiltContext, SecurityPolicyIsTheBuiltInTextOfNineDirectives) {
  const vshell::SecurityConfig& security = context.config.security;
  // Equal to both the file and the literal below, so security_policy.txt must hold exactly this
  // text with no trailing newline.
  EXPECT_EQ(security.csp, source_file("security_policy.txt"));
  EXPECT_EQ(security.csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
            "font-src 'self'; connect-src ipc: http://ipc.localhost; object-src 'none'; "
            "base-uri 'self'; form-action 'none'");
  EXPECT_FALSE(security.dev_csp.has_value());
  EXPECT_TRUE(security.allow_csp_additions);
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_TRUE(security.global_script_interface);
  ASSERT_EQ(context.global_scripts.size(), 1u);
  // Comparing data pointers checks that the one global script is the shell's own interface text,
  // not a copy of it.
  EXPECT_EQ(context.global_scripts[0].data(), vshell::global_script_interface().data());
}

// The page finds the shell's interface under the name the program gives it.
TEST_F(BuiltContext, TheScriptInterfaceHasTheNamesThePageUses) {
  EXPECT_EQ(context.script_names.interface_object, "__VORLY_SHELL__");
  EXPECT_EQ(context.script_names.deliver_function, "__VORLY_SHELL_DELIVER__");
  std::ifstream page(std::string(VORLY_UI_DIR) + "/installer.js", std::ios::binary);
  ASSERT_TRUE(page);
  const std::string script{std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>()};
  // The page script must contain window.__VORLY_SHELL__; as a whole statement with its semicolon,
  // so renaming the object on either side fails here.
  EXPECT_NE(script.find("window." + context.script_names.interface_object + ";"),
            std::string::npos);
}

TEST_F(BuiltContext, PackageInformation) {
  EXPECT_EQ(context.package.name, "Vorly Setup");
  // The two trailing empty strings are the pre-release and build parts, as the
  // 2.10.3-beta.1+build.7 case below shows.
  EXPECT_EQ(context.package.version, (vshell::SemVer{0, 1, 0, "", ""}));
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(
      context.package.description,
      "The small Vorly setup window that downloads, checks and installs the Vorly desktop app");
  EXPECT_EQ(context.package.package_name, "vorly-installer");
}

TEST_F(BuiltContext, BundleSettings) {
  const vshell::BundleConfig& bundle = context.config.bundle;
  EXPECT_EQ(bundle.page_folder, "ui");
  EXPECT_EQ(bundle.icon_files, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  EXPECT_EQ(bundle.macos_minimum_system_version, "10.13");
  EXPECT_EQ(bundle.disk_image.window_width, 660);
  EXPECT_EQ(bundle.disk_image.window_height, 400);
  EXPECT_EQ(bundle.disk_image.app_position, (vshell::LogicalPosition{180, 170}));
  EXPECT_EQ(bundle.disk_image.applications_link_position, (vshell::LogicalPosition{480, 170}));
  EXPECT_TRUE(context.config.plugins.empty());
}

TEST_F(BuiltContext, TheApplicationIconIsACopyOfTheRgbaPng) {
  const std::string file = source_file("icons/icon.png");
  ASSERT_EQ(context.app_icon_png.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), context.app_icon_png.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  // The bytes match the file, yet the buffer differs from ICON_PNG, so the context holds its own
  // copy; the window icon below instead shares ICON_RGBA's storage.
  EXPECT_NE(context.app_icon_png.data(), vorly_installer::ICON_PNG.data());

  std::span<const std::uint8_t> png = context.app_icon_png;
  // 33 bytes are the 8-byte signature plus the IHDR chunk's 4 length, 4 type, 13 data and 4 CRC
  // bytes, so the reads up to png[28] stay in bounds.
  ASSERT_GT(png.size(), 33u);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(png.begin(), png.begin() + 8, signature));
  EXPECT_EQ(big_endian(png, 8), 13u); // IHDR length
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  EXPECT_EQ(big_endian(png, 16), 512u);
  EXPECT_EQ(big_endian(png, 20), 512u);
  EXPECT_EQ(png[24], 8); // bits per channel
  EXPECT_EQ(png[25], 6); // RGBA
  EXPECT_EQ(png[28], 0); // not interlaced
  // Chunks: IHDR, one IDAT, IEND.
  std::vector<std::string> chunks;
  // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so the next one
  // starts 12 + length bytes on: IHDR at 8 with length 13 leads to 33. The walk stops once fewer
  // than 8 bytes remain.
  for (std::size_t at = 8; at + 8 <= png.size(); at += 12 + big_endian(png, at))
    chunks.emplace_back(png.begin() + at + 4, png.begin() + at + 8);
  EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST_F(BuiltContext, TheWindowIconIsTheSameImageAsRawPixelsInPlace) {
  const vshell::RgbaImage& icon = context.default_window_icon;
  EXPECT_EQ(icon.width, 512);
  EXPECT_EQ(icon.height, 512);
  ASSERT_EQ(icon.pixels.size(), 1'048'576u);
  // Same address as ICON_RGBA, so the context points at the embedded pixels instead of copying
  // them; 1,048,576 is 512 × 512 × 4.
  EXPECT_EQ(icon.pixels.data(), vorly_installer::ICON_RGBA.data());
  auto alpha = [&](int x, int y) {
    // Byte 3 of each 4-byte RGBA pixel is alpha; pixel (256, 256) is byte (256 × 512 + 256) × 4 +
    // 3 = 525315.
    return icon.pixels[(static_cast<std::size_t>(y) * 512 + x) * 4 + 3];
  };
  // Transparent corners around an opaque middle give the shape of a rounded tile on a clear
  // background.
  for (auto [x, y] : {std::pair{0, 0}, {511, 0}, {0, 511}, {511, 511}}) EXPECT_EQ(alpha(x, y), 0);
  EXPECT_EQ(alpha(256, 256), 255);
  EXPECT_EQ(alpha(256, 8), 255); // the tile's top edge, between the rounded corners
}

TEST_F(BuiltContext, AssetsArePassedThroughAndPermissionsAreThePages) {
  // The tables are compared by address, so the context refers to the embedded arrays; the page has
  // 6 files.
  EXPECT_EQ(context.assets.files.data(), vorly_installer::PAGE_ASSETS.data());
  EXPECT_EQ(context.assets.files.size(), 6u);
  EXPECT_EQ(context.assets.script_hashes.data(), vorly_installer::SCRIPT_HASHES.data());
  EXPECT_EQ(context.assets.html_script_hashes.data(), vorly_installer::HTML_SCRIPT_HASHES.data());
  // Only the allowed list is compared with page_permissions(); no other permission field is
  // checked here.
  EXPECT_EQ(context.permissions.allowed, vorly_installer::page_permissions().allowed);
}

TEST(PackageInfo, AVersionTextThatIsNotSemanticIsAFailure) {
  // package_info splits a semantic version into major, minor, patch, pre-release and build; a text
  // missing the patch number, or with a leading v, throws std::runtime_error.
  EXPECT_EQ(vorly_installer::package_info("2.10.3-beta.1+build.7").version,
            (vshell::SemVer{2, 10, 3, "beta.1", "build.7"}));
  EXPECT_THROW(vorly_installer::package_info("0.1"), std::runtime_error);
  EXPECT_THROW(vorly_installer::package_info("v0.1.0"), std::runtime_error);
}

} // namespace
