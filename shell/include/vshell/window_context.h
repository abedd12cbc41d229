// The built-in application context: everything the window shell needs to know about the program,
// fixed when the program is built and assembled once at start. No GTK in here, so the program's
// configuration can be built and tested without a display.
//
// Ownership: the context owns its strings and the application icon's PNG bytes; the page assets,
// the raw window icon and the global scripts are views of read-only data of the program, which
// must outlive the context (they are constants with static storage).
// Threads: built on any one thread, then handed to the shell, after which nothing writes to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vshell/script_interface.h"
#include "vshell/semver.h"
#include "vshell/window_assets.h"
#include "vshell/window_permissions.h"

namespace vshell {

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct LogicalPosition {
  double x = 0, y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// One window as the configuration lists it. The defaults are the shell's own.
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html"; // relative to the page origin
  std::string title = "Application";
  double width = 800, height = 600; // inner size, logical pixels
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  std::optional<LogicalPosition> traffic_light_position;
  std::optional<Rgba> background_color;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
};

struct SecurityConfig {
  // The page's content security policy: directives joined by "; ".
  std::string csp;
  std::optional<std::string> dev_csp;
  // Whether the shell may add the script hashes to the policy of each page it serves.
  bool allow_csp_additions = true;
  // Freezes Object.prototype in the page before its scripts run.
  bool freeze_prototype = false;
  // Puts the shell's script interface object on the page's global object.
  bool global_script_interface = true;
};

// Packaging data; the running program makes no use of it.
struct BundleConfig {
  std::string page_folder; // the folder the page assets are built from
  std::vector<std::string> icon_files;
  std::string macos_minimum_system_version;
  struct DiskImage {
    double window_width = 0, window_height = 0;
    LogicalPosition app_position, applications_link_position;
  } disk_image;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The keys and values of the embedded macOS property list.
  std::vector<std::pair<std::string, std::string>> info_plist;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BundleConfig bundle;
  std::map<std::string, std::string> plugins; // plug-in name -> its settings as JSON text
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Raw pixels: rows from the top, four bytes per pixel (red, green, blue, alpha).
struct RgbaImage {
  std::span<const std::uint8_t> pixels;
  int width = 0, height = 0;
};

struct Context {
  AppConfig config;
  PageAssets assets;
  RgbaImage default_window_icon;
  std::vector<std::uint8_t> app_icon_png;
  PackageInfo package;
  Permissions permissions;
  // Scripts the shell puts into every page before the page's own, each a function expression
  // that the shell calls with the per-run key and the two names of `script_names`.
  std::vector<std::string_view> global_scripts;
  // The names of the shell's script interface on the page.
  ScriptNames script_names;
};

} // namespace vshell
