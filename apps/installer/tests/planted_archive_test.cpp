// Another local user who knows where the archive goes plants something there before an install,
// hoping that tar unpacks their bytes instead of the checked ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "common/install_error.h"
#include "fixtures/as_user.h"
#include "fixtures/release_server.h"

namespace {

using nlohmann::json;
using vorly_test::NobodyProcess;
using vorly_test::ReleaseServer;

constexpr const char* SIGNED_SCRIPT = "#!/bin/sh\necho signed\n";
constexpr const char* UNSIGNED_SCRIPT = "#!/bin/sh\necho unsigned\n";
constexpr const char* BAIT = "the planter's own bytes";

enum class Plant { Fifo, LinkToOwnFile, WritableFile };

std::string name_of(Plant plant) {
  switch (plant) {
  case Plant::Fifo: return "Fifo";
  case Plant::LinkToOwnFile: return "SymbolicLink";
  case Plant::WritableFile: return "WritableFile";
  }
  return "?";
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void drain(int fd) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

// Waits until someone who wrote to `file` closes it, then puts `bytes` in its place in content.
void overwrite_after_next_write(const std::string& file, const std::string& bytes,
                                const std::function<void()>& ready) {
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, file.c_str(), IN_CLOSE_WRITE) < 0) ::_exit(5);
  ready();
  char events[4096];
  while (::read(watch, events, sizeof events) < 0 && errno == EINTR) {
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
  write_all(fd, bytes);
  ::close(fd);
}

// The planter: as the unprivileged user, puts `plant` at `path`, then waits to swap the signed
// bytes for `unsigned_archive` after the installer has written them. `own_file` is a path the
// planter owns for the link case.
void plant_and_wait(Plant plant, const std::string& path, const std::string& own_file,
                    const std::string& unsigned_archive, const std::function<void()>& ready) {
  ::umask(0);
  switch (plant) {
  case Plant::Fifo: {
    // Whoever writes the archive feeds the planter; whoever unpacks it reads the planter's bytes.
    if (::mkfifo(path.c_str(), 0666) != 0) ::_exit(5);
    ready();
    int in = ::open(path.c_str(), O_RDONLY);
    drain(in);
    ::close(in);
    int out = ::open(path.c_str(), O_WRONLY);
    write_all(out, unsigned_archive);
    ::close(out);
    return;
  }
  case Plant::LinkToOwnFile: {
    int fd = ::open(own_file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    write_all(fd, BAIT);
    ::close(fd);
    if (::symlink(own_file.c_str(), path.c_str()) != 0) ::_exit(5);
    overwrite_after_next_write(own_file, unsigned_archive, ready);
    return;
  }
  case Plant::WritableFile: {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) ::_exit(5);
    write_all(fd, BAIT);
    ::close(fd);
    overwrite_after_next_write(path, unsigned_archive, ready);
    return;
  }
  }
}

std::string unsigned_release() {
  vorly_test::ScratchDir source;
  vorly_test::make_bundle(source.path(), UNSIGNED_SCRIPT);
  return vorly_test::make_tar_gz(source.path(), {"Vorly.app"});
}

// A version no other test or run uses, so that the predictable name in the shared /tmp is ours.
std::string unique_version() {
  static std::atomic<int> count{0};
  return "7.0." + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

std::string content_at(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return "(nothing)";
  if (S_ISFIFO(info.st_mode)) return "(a FIFO)";
  return vorly_test::read_file(path);
}

struct Case {
  Plant plant;
  std::optional<std::string> tmpdir;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << name_of(c.plant) << (c.tmpdir ? " with TMPDIR=" + *c.tmpdir : " without TMPDIR");
}

class PlantedArchive : public ::testing::TestWithParam<Case> {
protected:
  // The name that the archive has in /tmp, which any user can work out from the version.
  std::string version = unique_version();
  std::string predictable = "/tmp/Vorly_" + version + "_universal.app.tar.gz";
  std::string own_file = "/tmp/vorly-planter-" + version;

  ~PlantedArchive() override {
    ::unlink(predictable.c_str());
    ::unlink(own_file.c_str());
  }
};

TEST_P(PlantedArchive, OnlyTheSignedBundleIsEverInstalled) {
  const Case& c = GetParam();
  ReleaseServer release(version, SIGNED_SCRIPT);
  std::string unsigned_archive = unsigned_release();
  NobodyProcess planter([&](const std::function<void()>& ready) {
    plant_and_wait(c.plant, predictable, own_file, unsigned_archive, ready);
  });

  auto harness = release.start_harness({{"TMPDIR", c.tmpdir}});
  harness->send(1, "start_install", json{{"desktopShortcut", false}});
  std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(60));
  ASSERT_FALSE(events.empty());
  json last = json::parse(events.back());
  EXPECT_EQ(harness->wait_exit(), 0);
  std::string installed = content_at(release.system + "/Vorly.app/Contents/MacOS/vorly-desktop");

  // Never the planted bytes, whatever else happens.
  EXPECT_NE(installed, UNSIGNED_SCRIPT);
  if (c.tmpdir) {
    // The name in the shared folder is taken by someone else: the archive cannot be saved.
    EXPECT_EQ(last, (json{{"step", "failed"},
                          {"message", "Vorly could not be saved to this computer: File exists "
                                      "(os error 17)"}}));
    EXPECT_EQ(installed, "(nothing)");
  } else {
    // Without TMPDIR the archive goes to the user's private folder, which the planter cannot
    // reach.
    EXPECT_EQ(last, (json{{"step", "done"}}));
    EXPECT_EQ(installed, SIGNED_SCRIPT);
  }
  // The installer never wrote through what was planted.
  if (c.plant == Plant::LinkToOwnFile) {
    EXPECT_EQ(content_at(own_file), BAIT);
  } else if (c.plant == Plant::WritableFile) {
    EXPECT_EQ(content_at(predictable), BAIT);
  }
}

INSTANTIATE_TEST_SUITE_P(
    BySecondUser, PlantedArchive,
    ::testing::Values(Case{Plant::Fifo, std::nullopt}, Case{Plant::LinkToOwnFile, std::nullopt},
                      Case{Plant::WritableFile, std::nullopt}, Case{Plant::Fifo, "/tmp"},
                      Case{Plant::LinkToOwnFile, "/tmp"}, Case{Plant::WritableFile, "/tmp"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      return name_of(info.param.plant) + (info.param.tmpdir ? "InSharedTmp" : "WithoutTmpdir");
    });

} // namespace
