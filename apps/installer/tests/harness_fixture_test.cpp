// The harness fixture itself: what a test does with a harness never reaches another process.
#include <gtest/gtest.h>

#include <memory>

#include "fixtures/harness.h"
#include "fixtures/process_under_id.h"

namespace {

// The tests share the machine with other tests, and process ids come round again (quickly where
// the machine allows only 32768). A harness that has ended is gone, but the fixture still ends
// whatever is left of its group when it goes: that must never be a group that another process
// now leads under the same id.
TEST(HarnessFixture, AnEndedHarnessNeverSignalsAProcessThatGetsItsId) {
  auto harness = std::make_unique<vorly_test::Harness>();
  ASSERT_EQ(harness->wait_exit(), 0);
  const pid_t harness_id = harness->group();
  vorly_test::ProcessUnderId later(harness_id);
  harness->signal(SIGTERM);
  harness->signal_group(SIGTERM);
  harness.reset();
  // Either the id was still the harness's, or the process that got it lives on.
  EXPECT_FALSE(later.pid() == harness_id && later.ends_within(std::chrono::seconds(2)));
}

} // namespace
