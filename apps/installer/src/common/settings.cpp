#include "settings.h"

#include "build_settings.h"
#include "platform/platform.h"

namespace vorly_installer {
namespace {
Settings& active() {
  static Settings value = build_settings();
  return value;
}
} // namespace

Settings build_settings() {
  return Settings{VORLY_RELEASE_BASE_URL,  VORLY_SIGNING_PUBLIC_KEY,  VORLY_SYSTEM_APPLICATIONS_DIR,
                  VORLY_DESKTOP_BUNDLE_ID, platform::default_tools(), std::chrono::seconds(60)};
}

const Settings& settings() { return active(); }

void set_settings(Settings replacement) { active() = std::move(replacement); }

} // namespace vorly_installer
