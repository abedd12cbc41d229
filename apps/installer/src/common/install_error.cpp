/*
 * Turns an InstallError into the sentence shown to the user, and builds Save errors from failed
 * system calls. Only the Save and Stopped texts include the error's detail.
 */
#include "install_error.h"

#include "platform/platform.h"

namespace vorly_installer {
namespace {
// These two constants are spliced into the NoDownload and StillOpen sentences.
constexpr const char* PLATFORM_NAME = "Mac";
constexpr const char* QUIT_INSTRUCTION = "Quit it from its icon in the menu bar";
} // namespace

std::string user_message(const InstallError& error) {
  switch (error.kind) {
  case ErrorKind::Network: return "Check your internet connection and try again.";
  case ErrorKind::NoDownload:
    return std::string("There is no ") + PLATFORM_NAME +
           " download right now. Try again in a little while.";
  case ErrorKind::Cancelled: return "Cancelled.";
  case ErrorKind::BadSignature:
    return "The download did not match Vorly's signature, so it was not installed. Try again.";
  case ErrorKind::StillOpen:
    return std::string("Vorly is still open. ") + QUIT_INSTRUCTION + ", then try again.";
  case ErrorKind::Save: return "Vorly could not be saved to this computer: " + error.detail;
  case ErrorKind::Stopped: return "Setup stopped before it finished: " + error.detail;
  }
  // Reached only by a value outside the listed kinds, and gives empty text.
  return {};
}

// For example, error 2 gives the platform's text for 2, followed by " (os error 2)".
std::string io_error_description(int error_number) {
  return platform::error_text(error_number) + " (os error " + std::to_string(error_number) + ")";
}

InstallError save_error(int error_number) {
  return InstallError::save(io_error_description(error_number));
}

} // namespace vorly_installer
