// Another local user who knows where the archive goes puts something there, before an install or
// while it runs, hoping that tar unpacks their bytes instead of the checked ones.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What the other user does at the archive's name: plant something there before the install, or
// rename a file of their own over the archive once it has been written, before tar reads it.
enum class Plant { Fifo, LinkToOwnFile, WritableFile, RenameOver };

// Where TMPDIR points: nowhere, the shared sticky /tmp, or a folder in it that anyone may write
// to and that has no sticky bit.
enum class Tmpdir { Unset, SharedTmp, OpenFolder };

// What the other user left at the name of the user's private folder in /tmp.
enum class PrivateName { Free, TheirFolder, TheirLink };

std::string name_of(Plant plant) {
  switch (plant) {
  case Plant::Fifo: return "Fifo";
  case Plant::LinkToOwnFile: return "SymbolicLink";
  case Plant::WritableFile: return "WritableFile";
  case Plant::RenameOver: return "RenameOver";
  }
  return "?";
}

std::string name_of(Tmpdir tmpdir) {
  switch (tmpdir) {
  case Tmpdir::Unset: return "WithoutTmpdir";
  case Tmpdir::SharedTmp: return "InSharedTmp";
  case Tmpdir::OpenFolder: return "InOpenTmpdir";
  }
  return "?";
}

std::string name_of(PrivateName taken) {
  switch (taken) {
  case PrivateName::Free: return "";
  case PrivateName::TheirFolder: return "PrivateNameTheirFolder";
  case PrivateName::TheirLink: return "PrivateNameTheirLink";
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

void make_own_file(const std::string& path, const std::string& bytes, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd < 0) ::_exit(5);
  write_all(fd, bytes);
  ::close(fd);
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

// Waits until a file named `name` in `folder` has been written and closed, then renames
// `replacement` over it: between the installer's save and tar's read.
void rename_over_after_write(const std::string& folder, const std::string& name,
                             const std::string& replacement, const std::function<void()>& ready) {
  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE) < 0) ::_exit(5);
  ready();
  alignas(inotify_event) char events[4096];
  for (;;) {
    ssize_t n = ::read(watch, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ::_exit(5);
    for (char* at = events; at < events + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if (event->len > 0 && name == event->name) {
        // Refused in a sticky folder, where only the owner may replace an entry.
        (void)::rename(replacement.c_str(), (folder + "/" + name).c_str());
        return;
      }
      at += sizeof(inotify_event) + event->len;
    }
  }
}

// The planter: as the unprivileged user, acts at `name` in `folder` by `plant`, to get
// `unsigned_archive` unpacked. `own_file` is a path of the planter's own in the same folder.
void plant_and_wait(Plant plant, const std::string& folder, const std::string& name,
                    const std::string& own_file, const std::string& unsigned_archive,
                    const std::function<void()>& ready) {
  ::umask(0);
  std::string path = folder + "/" + name;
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
    make_own_file(own_file, BAIT, 0666);
    if (::symlink(own_file.c_str(), path.c_str()) != 0) ::_exit(5);
    overwrite_after_next_write(own_file, unsigned_archive, ready);
    return;
  }
  case Plant::WritableFile: {
    make_own_file(path, BAIT, 0666);
    overwrite_after_next_write(path, unsigned_archive, ready);
    return;
  }
  case Plant::RenameOver: {
    make_own_file(own_file, unsigned_archive, 0644);
    rename_over_after_write(folder, name, own_file, ready);
    return;
  }
  }
}

std::string unsigned_release() {
  vorly_test::ScratchDir source;
  vorly_test::make_bundle(source.path(), UNSIGNED_SCRIPT);
  return vorly_test::make_tar_gz(source.path(), {"Vorly.app"});
}

std::string content_at(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return "(nothing)";
  if (S_ISFIFO(info.st_mode)) return "(a FIFO)";
  return vorly_test::read_file(path);
}

bool owned_by_nobody(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && info.st_uid == vorly_test::NOBODY_UID;
}

// The entries of `folder` whose names begin with `prefix`.
std::vector<std::string> entries_beginning(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(name);
  }
  return found;
}

struct Case {
  Plant plant;
  Tmpdir tmpdir;
  PrivateName private_name = PrivateName::Free;
};

std::string name_of(const Case& c) {
  return name_of(c.plant) + name_of(c.tmpdir) + name_of(c.private_name);
}

void PrintTo(const Case& c, std::ostream* out) { *out << name_of(c); }

class PlantedArchive : public ::testing::TestWithParam<Case> {
protected:
  // The harness's /tmp, so that the fixed names in it belong to this test alone: a shared sticky
  // folder of root's, like the machine's own.
  vorly_test::ScratchDir tmp;
  std::string open_folder = tmp / "open";
  std::string version = "7.0.1";
  std::string archive_name = "Vorly_" + version + "_universal.app.tar.gz";
  std::string private_name = "vorly-setup-" + std::to_string(::geteuid());

  PlantedArchive() {
    ::chmod(tmp.path().c_str(), 01777);
    ::mkdir(open_folder.c_str(), 0777);
    ::chmod(open_folder.c_str(), 0777);
  }

  // The folder where the archive would go if TMPDIR were taken as it is, or without it, /tmp.
  std::string planter_folder(Tmpdir tmpdir) const {
    return tmpdir == Tmpdir::OpenFolder ? open_folder : tmp.path();
  }

  static std::optional<std::string> tmpdir_value(Tmpdir tmpdir) {
    switch (tmpdir) {
    case Tmpdir::Unset: return std::nullopt;
    case Tmpdir::SharedTmp: return "/tmp";
    case Tmpdir::OpenFolder: return "/tmp/open";
    }
    return std::nullopt;
  }

  // Someone else gets to the private folder's name first; the system's message when they could
  // not.
  std::string take_private_name(PrivateName taken) {
    if (taken == PrivateName::Free) return "";
    std::string path = tmp / private_name;
    std::string theirs = tmp / "theirs";
    return vorly_test::run_as_nobody([&] {
      ::umask(0);
      bool made =
          taken == PrivateName::TheirFolder
              ? ::mkdir(path.c_str(), 0777) == 0
              : ::mkdir(theirs.c_str(), 0777) == 0 && ::symlink(theirs.c_str(), path.c_str()) == 0;
      return std::string(made ? "" : std::strerror(errno));
    });
  }
};

TEST_P(PlantedArchive, OnlyTheSignedBundleIsEverInstalled) {
  const Case& c = GetParam();
  ReleaseServer release(version, SIGNED_SCRIPT);
  std::string unsigned_archive = unsigned_release();
  ASSERT_EQ(take_private_name(c.private_name), "");
  std::string folder = planter_folder(c.tmpdir);
  std::string predictable = folder + "/" + archive_name;
  std::string own_file = folder + "/planter's own";
  NobodyProcess planter([&](const std::function<void()>& ready) {
    plant_and_wait(c.plant, folder, archive_name, own_file, unsigned_archive, ready);
  });

  auto harness = release.start_harness({{"TMPDIR", tmpdir_value(c.tmpdir)}}, {},
                                       vorly_test::OwnTmp{tmp.path(), {}});
  harness->send(1, "start_install", json{{"desktopShortcut", false}});
  std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(60));
  ASSERT_FALSE(events.empty());
  json last = json::parse(events.back());
  EXPECT_EQ(harness->wait_exit(), 0);
  std::string installed = content_at(release.system + "/Vorly.app/Contents/MacOS/vorly-desktop");

  // Never the planted bytes, whatever else happens. The archive went where the planter cannot
  // reach: the user's private folder (also when TMPDIR names a folder anyone may add to, sticky or
  // not), or a fresh one when someone else holds its name.
  EXPECT_NE(installed, UNSIGNED_SCRIPT);
  EXPECT_EQ(last, (json{{"step", "done"}}));
  EXPECT_EQ(installed, SIGNED_SCRIPT);
  // The installer never wrote through what was planted.
  if (c.plant == Plant::LinkToOwnFile) {
    EXPECT_EQ(content_at(own_file), BAIT);
  } else if (c.plant == Plant::WritableFile) {
    EXPECT_EQ(content_at(predictable), BAIT);
  }
  // What took the private name stays theirs, and a folder made for the run in its place is gone.
  if (c.private_name != PrivateName::Free) {
    EXPECT_TRUE(owned_by_nobody(tmp / private_name));
  } else {
    EXPECT_EQ(entries_beginning(tmp / private_name, "Vorly_"), std::vector<std::string>{});
  }
  EXPECT_EQ(entries_beginning(tmp.path(), private_name + "-"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    BySecondUser, PlantedArchive,
    ::testing::Values(
        Case{Plant::Fifo, Tmpdir::Unset}, Case{Plant::LinkToOwnFile, Tmpdir::Unset},
        Case{Plant::WritableFile, Tmpdir::Unset},
        // A TMPDIR anyone may add to is not taken, sticky or not: the name is public.
        Case{Plant::Fifo, Tmpdir::SharedTmp}, Case{Plant::LinkToOwnFile, Tmpdir::SharedTmp},
        Case{Plant::WritableFile, Tmpdir::SharedTmp}, Case{Plant::RenameOver, Tmpdir::SharedTmp},
        Case{Plant::RenameOver, Tmpdir::OpenFolder}, Case{Plant::WritableFile, Tmpdir::OpenFolder},
        // Neither is a private folder whose name someone else holds.
        Case{Plant::WritableFile, Tmpdir::Unset, PrivateName::TheirFolder},
        Case{Plant::WritableFile, Tmpdir::Unset, PrivateName::TheirLink},
        Case{Plant::RenameOver, Tmpdir::OpenFolder, PrivateName::TheirFolder}),
    [](const ::testing::TestParamInfo<Case>& info) { return name_of(info.param); });

} // namespace
