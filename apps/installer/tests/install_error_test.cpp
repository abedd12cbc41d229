#include <gtest/gtest.h>

#include <cerrno>

#include "common/install_error.h"
#include "common/progress.h"
#include "main/progress_events.h"

namespace vorly_installer {
namespace {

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

TEST(UserMessage, FixedSentencesDoNotVaryBetweenCalls) {
  EXPECT_EQ(user_message(InstallError::no_download()), user_message(InstallError::no_download()));
  EXPECT_EQ(user_message(InstallError::still_open()), user_message(InstallError::still_open()));
}

TEST(IoErrorDescription, IsTheSystemMessageWithTheNumber) {
  EXPECT_EQ(io_error_description(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(io_error_description(ENOENT), "No such file or directory (os error 2)");
}

TEST(ProgressPayload, IsCompactJsonWithKeysInOrder) {
  struct Case {
    InstallProgress progress;
    const char* text;
  } cases[] = {
      {InstallProgress::download(0, 1500), R"({"step":"download","received":0,"total":1500})"},
      {InstallProgress::download(0, std::nullopt),
       R"({"step":"download","received":0,"total":null})"},
      {InstallProgress::download(18446744073709551615ull, 18446744073709551615ull),
       R"({"step":"download","received":18446744073709551615,"total":18446744073709551615})"},
      {InstallProgress::check(), R"({"step":"check"})"},
      {InstallProgress::closing(), R"({"step":"closing"})"},
      {InstallProgress::install(), R"({"step":"install"})"},
      {InstallProgress::done(), R"({"step":"done"})"},
      {InstallProgress::cancelled(), R"({"step":"cancelled"})"},
      {InstallProgress::failed("Check your internet connection and try again."),
       R"({"step":"failed","message":"Check your internet connection and try again."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_payload(c.progress), c.text);
}

TEST(ProgressPayload, EscapesOnlyWhatJsonRequires) {
  std::string message = "a\"b\\c\nd\x01"
                        "e\b\t\f\r\x1f/\x7f\xc3\xa9";
  EXPECT_EQ(progress_payload(InstallProgress::failed(message)),
            "{\"step\":\"failed\",\"message\":\"a\\\"b\\\\c\\nd\\u0001e\\b\\t\\f\\r\\u001f/"
            "\x7f\xc3\xa9\"}");
}

} // namespace
} // namespace vorly_installer
