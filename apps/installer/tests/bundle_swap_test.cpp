// The swap of the accepted bundle into the target, with moves that fail on purpose: no file
// permission makes the way back fail after the old copy could be parked, so the swap is given
// moves that fail where a case says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/install_error.h"
#include "common/unique_fd.h"
#include "fixtures/scratch.h"
#include "fixtures/step_folders.h"
#include "setup/bundle_swap.h"

namespace vorly_installer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vorly_test::executable_of;
using vorly_test::NEW_EXECUTABLE;
using vorly_test::OLD_EXECUTABLE;

// The moves by their place in the swap.
constexpr const char* PARK = "destination/Vorly.app -> staging/previous.app";
constexpr const char* MOVE_IN = "staging/Vorly.app -> destination/Vorly.app";
constexpr const char* WAY_BACK = "staging/previous.app -> destination/Vorly.app";

class BundleSwap : public ::testing::Test {
protected:
  vorly_test::ScratchDir scratch;
  std::string applications = scratch / "Applications";
  std::string staging = applications + "/.vorly-setup-1";
  std::string target = applications + "/Vorly.app";
  std::string fresh = staging + "/Vorly.app";
  std::string parked = staging + "/previous.app";
  UniqueFd destination_fd, staging_fd;
  std::vector<std::string> calls; // renames, as "from -> to"
  int exchanges = 0;

  BundleSwap() { reset(true); }

  // The installed copy (when `installed`) at the target and the accepted new bundle in the
  // staging folder, both folders open.
  void reset(bool installed) {
    fs::remove_all(applications);
    if (installed) vorly_test::make_bundle(applications, OLD_EXECUTABLE);
    vorly_test::make_bundle(staging, NEW_EXECUTABLE);
    destination_fd = UniqueFd(::open(applications.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    staging_fd = UniqueFd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    calls.clear();
    exchanges = 0;
  }

  std::string label(int folder, const char* name) const {
    return std::string(folder == staging_fd.get() ? "staging/" : "destination/") + name;
  }

  // Renames for real except the moves in `failing`, which fail with their errno.
  // The exchange fails with `exchange_error`, or is the system's when that is 0.
  FileMoves moves(std::vector<std::pair<std::string, int>> failing, int exchange_error = EINVAL) {
    MoveFunction rename = [this, failing](int from_folder, const char* from, int to_folder,
                                          const char* to) {
      std::string call = label(from_folder, from) + " -> " + label(to_folder, to);
      calls.push_back(call);
      for (const auto& [move, error] : failing) {
        if (move == call) {
          errno = error;
          return -1;
        }
      }
      return ::renameat(from_folder, from, to_folder, to);
    };
    MoveFunction exchange = [this, exchange_error](int first_folder, const char* first,
                                                   int second_folder, const char* second) {
      ++exchanges;
      if (exchange_error == 0)
        return system_file_moves().exchange(first_folder, first, second_folder, second);
      errno = exchange_error;
      return -1;
    };
    return {rename, exchange};
  }

  SwapOutcome swap(const FileMoves& with) {
    return swap_bundle(staging_fd.get(), destination_fd.get(), with);
  }
};

TEST_F(BundleSwap, ExchangesTheBundlesInOneStepWhereTheSystemCan) {
  SwapOutcome outcome = swap(moves({}, 0));
  EXPECT_TRUE(outcome.result.ok());
  EXPECT_FALSE(outcome.old_copy_stranded);
  EXPECT_EQ(exchanges, 1);
  EXPECT_THAT(calls, IsEmpty());
  EXPECT_EQ(executable_of(target), NEW_EXECUTABLE);
  // The old copy took the new one's place in the staging folder, and goes with it.
  EXPECT_EQ(executable_of(fresh), OLD_EXECUTABLE);
  EXPECT_FALSE(vorly_test::exists(parked));
}

TEST_F(BundleSwap, AnExchangeTheSystemRefusesFallsBackToTheTwoRenames) {
  for (int error : {EINVAL, ENOSYS, ENOTSUP, EXDEV, EACCES}) {
    reset(true);
    SwapOutcome outcome = swap(moves({}, error));
    EXPECT_TRUE(outcome.result.ok()) << error;
    EXPECT_THAT(calls, ElementsAre(PARK, MOVE_IN)) << error;
    EXPECT_EQ(executable_of(target), NEW_EXECUTABLE) << error;
    EXPECT_EQ(executable_of(parked), OLD_EXECUTABLE) << error;
  }
}

// The two renames, as on a system without the one-step exchange, with one move or two failing.
TEST_F(BundleSwap, AFailedMoveEndsWithTheOldCopyAtTheTargetOrParked) {
  struct Case {
    const char* name;
    bool installed;
    std::vector<std::pair<std::string, int>> failing;
    std::optional<int> error; // of the Save, none for success
    bool stranded;
    std::vector<std::string> calls;
    const char* at_target; // "" for nothing
    const char* at_parked;
  } cases[] = {
      {"nothing fails",
       true,
       {},
       std::nullopt,
       false,
       {PARK, MOVE_IN},
       NEW_EXECUTABLE,
       OLD_EXECUTABLE},
      {"parking fails", true, {{PARK, EACCES}}, EACCES, false, {PARK}, OLD_EXECUTABLE, ""},
      {"moving in fails: the way back",
       true,
       {{MOVE_IN, EXDEV}},
       EXDEV,
       false,
       {PARK, MOVE_IN, WAY_BACK},
       OLD_EXECUTABLE,
       ""},
      {"moving in and the way back fail",
       true,
       {{MOVE_IN, EXDEV}, {WAY_BACK, EIO}},
       EXDEV,
       true,
       {PARK, MOVE_IN, WAY_BACK},
       "",
       OLD_EXECUTABLE},
      {"moving in fails without an old copy: no way back",
       false,
       {{MOVE_IN, EXDEV}},
       EXDEV,
       false,
       {MOVE_IN},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(c.installed);
    SwapOutcome outcome = swap(moves(c.failing));
    if (c.error) {
      EXPECT_EQ(outcome.result.error(), save_error(*c.error));
    } else {
      EXPECT_TRUE(outcome.result.ok());
    }
    EXPECT_EQ(outcome.old_copy_stranded, c.stranded);
    EXPECT_EQ(calls, c.calls);
    // With nothing at the target there is nothing to exchange with.
    EXPECT_EQ(exchanges, c.installed ? 1 : 0);
    EXPECT_EQ(executable_of(target), c.at_target);
    EXPECT_EQ(executable_of(parked), c.at_parked);
  }
}

} // namespace
} // namespace vorly_installer
