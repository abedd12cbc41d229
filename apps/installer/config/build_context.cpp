/*
 * Assembles the installer's fixed shell context from build-time constants. build_context fills the
 * app configuration, adds the one window from main_window and the disk-image and bundle layout
 * from bundle_settings, then stores the page assets, icon bytes, package information and page
 * permissions. Both package_info and page_permissions throw std::runtime_error on failure, so
 * build_context can throw from either.
 */
#include "build_context.h"

#include <stdexcept>

#include "build_settings.h"
#include "embedded.h"

namespace vorly_installer {
namespace {

vshell::WindowConfig main_window() {
  vshell::WindowConfig window; // every other setting stays at the shell's default
  window.label = "main";
  window.url = "index.html";
  window.title = std::string(PRODUCT_NAME);
  window.width = 640;
  window.height = 400;
  window.center = true;
  window.resizable = false;
  window.maximizable = false;
  window.title_bar_style = vshell::TitleBarStyle::Overlay;
  window.hidden_title = true;
  window.traffic_light_position = vshell::LogicalPosition{18, 23};
  window.background_color = vshell::Rgba{9, 10, 14, 255};
  return window;
}

vshell::BundleConfig bundle_settings() {
  vshell::BundleConfig bundle;
  bundle.page_folder = "ui";
  bundle.icon_files = {"icons/icon.ico", "icons/icon.png"};
  bundle.macos_minimum_system_version = "10.13";
  bundle.disk_image.window_width = 660;
  bundle.disk_image.window_height = 400;
  bundle.disk_image.app_position = {180, 170};
  bundle.disk_image.applications_link_position = {480, 170};
  return bundle;
}

} // namespace

vshell::PackageInfo package_info(std::string_view version_text) {
  std::optional<vshell::SemVer> version = vshell::parse_semver(version_text);
  // A version such as "0.1" or "v0.1.0" is refused here when parse_semver does not accept it; the
  // message quotes the text as given.
  if (!version)
    throw std::runtime_error("the version text `" + std::string(version_text) +
                             "` is not a semantic version");
  return vshell::PackageInfo{
      std::string(PRODUCT_NAME),
      std::move(*version),
      "",
      "The small Vorly setup window that downloads, checks and installs the Vorly desktop app",
      "vorly-installer",
  };
}

vshell::Context build_context(vshell::PageAssets page) {
  vshell::Context context;
  vshell::AppConfig& config = context.config;

  config.product_name = std::string(PRODUCT_NAME);
  config.version = std::string(VERSION_TEXT);
  config.identifier = VORLY_APP_IDENTIFIER;
  config.info_plist = {{"CFBundleName", std::string(PRODUCT_NAME)},
                       {"CFBundleShortVersionString", std::string(VERSION_TEXT)},
                       {"CFBundleVersion", std::string(VERSION_TEXT)}};

  // The list holds one window, so the page's permission grant, which names only the window
  // labelled "main", covers every window there is.
  config.windows = {main_window()};

  config.security.csp = std::string(SECURITY_POLICY);
  // Cleared so that no separate policy applies in development and the one built-in policy is used.
  config.security.dev_csp.reset();
  config.security.allow_csp_additions = true;
  config.security.freeze_prototype = false;
  config.security.global_script_interface = true;

  config.bundle = bundle_settings();

  context.assets = page;
  // The embedded PNG bytes are copied into the context's own buffer.
  context.app_icon_png.assign(ICON_PNG.begin(), ICON_PNG.end());

  // This is the fallible step: VERSION_TEXT must parse as a semantic version, or start-up gets the
  // exception.
  context.package = package_info(VERSION_TEXT);

  context.permissions = page_permissions();

  // ICON_RGBA holds 512 × 512 pixels of 4 bytes each, so the span must be 1,048,576 bytes to match
  // ICON_SIZE.
  context.default_window_icon = vshell::RgbaImage{ICON_RGBA, ICON_SIZE, ICON_SIZE};
  context.global_scripts = {vshell::global_script_interface()};
  context.script_names = {"__VORLY_SHELL__", "__VORLY_SHELL_DELIVER__"};
  return context;
}

} // namespace vorly_installer
