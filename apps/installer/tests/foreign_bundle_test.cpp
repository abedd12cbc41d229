// Another user on the machine tries to get their own bundle installed in place of the checked
// one, by reaching into the staging folder between the unpack and the swap.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "fixtures/as_user.h"
#include "fixtures/release_server.h"
#include "fixtures/tar_archive.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vorly_test::ReleaseServer;

constexpr const char* NEW_SCRIPT = "#!/bin/sh\necho signed\n";
constexpr const char* FOREIGN_SCRIPT = "#!/bin/sh\necho someone else's\n";

// Sets the file-creation mask for the scope of the object.
class Umask {
public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;
  ~Umask() { ::umask(old_); }

private:
  mode_t old_;
};

std::string staging_folder_in(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".vorly-setup-", 0) == 0) return entry.path();
  return "";
}

TEST(ForeignBundle, AnotherUserCannotSwapTheirBundleInBeforeTheMove) {
  struct Case {
    const char* name;
    bool open_root_entry; // the archive holds "./" with mode 0777, which tar gives the folder
  } cases[] = {{"an archive of the bundle alone", false},
               {"an archive whose \"./\" entry is open to everyone", true}};
  for (const auto& c : cases) {
    ReleaseServer release{"1.2.3", NEW_SCRIPT};
    // A system Applications folder that every user may add to, as a shared one is.
    fs::permissions(release.scratch.path(), fs::perms(0755));
    fs::permissions(release.system, fs::perms(01777));
    if (c.open_root_entry) {
      vorly_test::ScratchDir source;
      vorly_test::make_bundle(source.path(), NEW_SCRIPT);
      fs::permissions(source.path(), fs::perms(0777));
      std::string file = source / "release.tar.gz";
      vorly_test::make_archive(file, source.path(), {"./Vorly.app", "."});
      release.publish_archive(vorly_test::read_file(file));
    }
    std::string foreign = release.scratch / "theirs";
    vorly_test::make_bundle(foreign, FOREIGN_SCRIPT);
    for (const auto& entry : fs::recursive_directory_iterator(foreign))
      vorly_test::give_to_nobody(entry.path());
    vorly_test::give_to_nobody(foreign);

    std::unique_ptr<vorly_test::Harness> harness;
    {
      // A mask that leaves everything open to everyone, as some set-ups have.
      Umask open_to_all(0);
      harness = release.start_harness({}, {"--hold-after-moves", "0"});
    }
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    ASSERT_TRUE(harness->wait_for_step("install")) << c.name;
    auto held = harness->next(std::chrono::seconds(60));
    ASSERT_TRUE(held && held->contains("held")) << c.name;
    ASSERT_TRUE(harness->wait_stopped()) << c.name;

    std::string staging = staging_folder_in(release.system);
    struct stat info;
    ASSERT_EQ(::stat(staging.c_str(), &info), 0) << c.name;
    EXPECT_EQ(info.st_mode & 07777, 0700U) << c.name;
    std::string attempt = vorly_test::run_as_nobody([&] {
      std::string checked = staging + "/Vorly.app";
      if (::rename(checked.c_str(), (staging + "/moved-away").c_str()) != 0 ||
          ::rename((foreign + "/Vorly.app").c_str(), checked.c_str()) != 0)
        return std::string(std::strerror(errno));
      return std::string("swapped");
    });
    EXPECT_EQ(attempt, std::strerror(EACCES)) << c.name;

    harness->signal(SIGCONT);
    std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(60));
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(json::parse(events.back()), (json{{"step", "done"}})) << c.name;
    EXPECT_EQ(vorly_test::read_file(release.system + "/Vorly.app/Contents/MacOS/vorly-desktop"),
              NEW_SCRIPT)
        << c.name;
  }
}

} // namespace
