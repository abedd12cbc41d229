// Values fixed when the program is built. They are passed as a value so that tests and the
// harness can point the same code at loopback servers and scratch folders; the program's one
// copy is held by its Installer.
#pragma once

#include <chrono>
#include <string>

#include "platform/tools.h"

namespace vorly_installer {

inline constexpr const char* APP_NAME = "Vorly";
inline constexpr const char* DESKTOP_EXECUTABLE = "vorly-desktop";

struct Settings {
  std::string release_base_url;        // scheme and host, no trailing "/"
  std::string signing_public_key;      // base64 text of a minisign public-key file
  std::string system_applications_dir; // "/Applications" in a release build
  std::string desktop_bundle_id;       // names the desktop app's folder in Application Support
  Tools tools;
  // A request (manifest, size probe, download) ends when no byte arrives for this long, from the
  // lookup of its host name through the head and the body. The manifest request and the size
  // probe have a limit on their whole length too, a multiple of this (http_client.h).
  std::chrono::seconds stall_limit;
};

// The constants of this build.
Settings build_settings();

} // namespace vorly_installer
