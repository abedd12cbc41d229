// The release to install, as the release manifest names it.
#pragma once

#include <string>

namespace vorly_installer {

struct Release {
  std::string version;
  std::string url;       // download URL of the release archive
  std::string signature; // base64 text of the archive's whole minisign signature file

  bool operator==(const Release&) const = default;
};

} // namespace vorly_installer
