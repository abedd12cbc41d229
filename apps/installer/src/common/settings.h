// Values fixed when the program is built. They are passed as a value so that tests and the
// harness can point the same code at loopback servers and scratch folders.
#pragma once

#include <chrono>
#include <string>

namespace vorly_installer {

inline constexpr const char* APP_NAME = "Vorly";
inline constexpr const char* DESKTOP_EXECUTABLE = "vorly-desktop";

struct Tools {
  std::string tar;
  std::string pgrep;
  std::string ps;
  std::string kill;
  std::string open;
};

struct Settings {
  std::string release_base_url;        // scheme and host, no trailing "/"
  std::string signing_public_key;      // base64 text of a minisign public-key file
  std::string system_applications_dir; // "/Applications" in a release build
  std::string desktop_bundle_id;       // names the desktop app's folder in Application Support
  Tools tools;
  // A request (manifest, size probe, download) ends when no byte arrives for this long, from
  // the connection through the head and the body.
  std::chrono::seconds stall_limit;
};

// The constants of this build.
Settings build_settings();

// The settings in force. The harness replaces them once at start, before any thread runs.
const Settings& settings();
void set_settings(Settings replacement);

} // namespace vorly_installer
