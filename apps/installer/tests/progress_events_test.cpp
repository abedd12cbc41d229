// The payload of the "install-progress" event, byte for byte as the page gets it.
#include <gtest/gtest.h>

#include <string>

#include "common/progress.h"
#include "main/progress_events.h"

namespace vorly_installer {
namespace {

// The table pins whole strings, so key order counts: step comes first, received and total appear
// only for download, and message appears only for failed. An unknown total is written as null, and
// the largest 64-bit count, 18446744073709551615, must come out digit for digit.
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
  // Each case is compared to the exact bytes, so any added space, newline or reordered key fails.
  for (const auto& c : cases) EXPECT_EQ(progress_payload(c.progress), c.text);
}

TEST(ProgressPayload, EscapesOnlyWhatJsonRequires) {
  // The literal is split after "\x01" because a hex escape takes every hex digit that follows, so
  // "\x01e" would be read as one escape rather than 0x01 followed by 'e'.
  std::string message = "a\"b\\c\nd\x01"
                        "e\b\t\f\r\x1f/\x7f\xc3\xa9";
  EXPECT_EQ(progress_payload(InstallProgress::failed(message)),
            "{\"step\":\"failed\",\"message\":\"a\\\"b\\\\c\\nd\\u0001e\\b\\t\\f\\r\\u001f/"
            "\x7f\xc3\xa9\"}");
}

} // namespace
} // namespace vorly_installer
