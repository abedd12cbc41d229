// The public root certificates the HTTP client trusts, built into the program.
#pragma once

#include <string_view>

namespace vorly_installer {

// PEM text of every root certificate; static storage, valid for the whole run.
std::string_view ca_bundle_pem();

} // namespace vorly_installer
