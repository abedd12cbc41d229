/*
 * Checks the sentence shown to the user for each install error kind. Network, no-download,
 * cancelled, bad-signature and still-open errors map to fixed sentences. Save and stopped errors
 * put a fixed prefix in front of their detail. save_error and io_error_description build that
 * detail from the system's message for an errno value, followed by the value itself in "(os error
 * N)".
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "common/install_error.h"

namespace vorly_installer {
namespace {

// Each case pairs an error with its exact sentence. The empty save detail shows that the prefix
// keeps its trailing ": " even when nothing follows it.
TEST(UserMessage, GivesTheSentenceOfEachKind) {
  struct Case {
    InstallError error;
    const char* text;
  } cases[] = {
      {InstallError::network(), "Check your internet connection and try again."},
      {InstallError::no_download(),
       "There is no Mac download right now. Try again in a little while."},
      {InstallError::cancelled(), "Cancelled."},
      {InstallError::bad_signature(),
       "The download did not match Vorly's signature, so it was not installed. Try again."},
      {InstallError::still_open(),
       "Vorly is still open. Quit it from its icon in the menu bar, then try again."},
      {InstallError::save("Permission denied (os error 13)"),
       "Vorly could not be saved to this computer: Permission denied (os error 13)"},
      {InstallError::save(""), "Vorly could not be saved to this computer: "},
      {InstallError::stopped("Vorly was installed but could not be found"),
       "Setup stopped before it finished: Vorly was installed but could not be found"},
      {InstallError::stopped("the download could not be unpacked"),
       "Setup stopped before it finished: the download could not be unpacked"},
  };
  for (const auto& c : cases) EXPECT_EQ(user_message(c.error), c.text);
}

// Only Save and Stopped carry a detail into their sentence; a detail on any other kind is not
// shown.
TEST(UserMessage, FixedSentencesLeaveAnyDetailOut) {
  // Each error is a copy taken by the loop, so setting its detail changes only that copy; the
  // sentence built before the detail was set must equal the one built after.
  for (InstallError error :
       {InstallError::network(), InstallError::no_download(), InstallError::cancelled(),
        InstallError::bad_signature(), InstallError::still_open()}) {
    std::string fixed = user_message(error);
    error.detail = "Permission denied (os error 13)";
    EXPECT_EQ(user_message(error), fixed);
  }
}

// The expected strings pin down both the C library's wording and its numbers, so they hold only
// where ENOSPC, EACCES and ENOENT have these texts and values.
TEST(SaveError, IsTheSaveSentenceWithTheSystemsDescription) {
  EXPECT_EQ(user_message(save_error(ENOSPC)),
            "Vorly could not be saved to this computer: No space left on device (os error 28)");
}

TEST(IoErrorDescription, IsTheSystemMessageWithTheNumber) {
  EXPECT_EQ(io_error_description(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(io_error_description(ENOENT), "No such file or directory (os error 2)");
}

} // namespace
} // namespace vorly_installer
