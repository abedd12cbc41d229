/*
 * Fills Settings from build-time constants and the platform's default tools, with a sixty-second
 * stall limit.
 */
#include "settings.h"

#include "build_settings.h"
#include "platform/platform.h"

namespace vorly_installer {

Settings build_settings() {
  return Settings{VORLY_RELEASE_BASE_URL,  VORLY_SIGNING_PUBLIC_KEY,  VORLY_SYSTEM_APPLICATIONS_DIR,
                  VORLY_DESKTOP_BUNDLE_ID, platform::default_tools(), std::chrono::seconds(60)};
}

} // namespace vorly_installer
