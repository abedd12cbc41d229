/*
 * Tests request_quit, which reads a port file in the desktop copy's quit folder under HOME,
 * connects to that port, sends "vorly-quit-v1\n", and counts a first reply line of exactly "ok"
 * (white space around it allowed) as yes. When a folder's port file is missing, malformed, too
 * large or not a regular file, or its peer refuses, stalls or is too slow, the test-build folder
 * is tried next, and the call stops at the first folder that accepts. The tests write port files
 * with fixture helpers, then read connection counts on the listeners to see which folder was used.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/settings.h"
#include "fixtures/bounded.h"
#include "fixtures/quit_listener.h"
#include "fixtures/scratch.h"
#include "setup/quit_channel.h"

namespace vorly_installer {
namespace {

using vorly_test::EnvVar;
using vorly_test::QuitListener;
using vorly_test::ScratchDir;

// Members initialise in declaration order, so scratch must come before home, which is built from
// it, and home before home_var, which points HOME at it for the whole test.
class RequestQuit : public ::testing::Test {
protected:
  // Tests may change desktop_bundle_id before calling request_quit, which then looks in a
  // different quit folder.
  Settings config = build_settings();
  ScratchDir scratch;
  std::string home = scratch / "home";
  EnvVar home_var{"HOME", home.c_str()};

  // Both folders are computed from home on every call, so a test that reassigns home gets the new
  // folders.
  std::string own_folder() const { return vorly_test::quit_folder(home, config.desktop_bundle_id); }
  std::string test_build() const {
    return vorly_test::test_build_folder(home, config.desktop_bundle_id);
  }
  // With close_after false the connection stays open after the reply, so a yes can only come from
  // reading up to the line end, not from the end of the stream.
  static std::unique_ptr<QuitListener> answering(std::string reply, bool close_after = true) {
    return std::make_unique<QuitListener>(
        QuitListener::Behaviour{QuitListener::Mode::Reply, std::move(reply), close_after, {}});
  }
};

TEST_F(RequestQuit, SendsTheQuitMessageAndTakesOnlyOkAsYes) {
  struct Case {
    const char* name;
    std::string reply;
    // The first case has no line feed, so the reply line there ends only because the stream
    // closes.
    bool close_after_reply;
    bool accepted;
  } cases[] = {
      {"ok then end of stream", "ok", true, true},
      {"ok line, connection kept open", "ok\n", false, true},
      {"ok with CR LF, connection kept open", "ok\r\n", false, true},
      {"white space around ok", " \tok  \n", false, true},
      {"Unicode white space around ok", "\xC2\xA0ok\xE3\x80\x80\n", false, true},
      {"only the first line counts", "ok\nno\n", true, true},
      {"capitals", "OK\n", true, false},
      {"longer word", "okay\n", true, false},
      {"empty first line", "\nok\n", true, false},
      {"nothing, then end of stream", "", true, false},
      {"not UTF-8", "ok\xFF\n", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new listener per case, and the port file is rewritten to its port, so connection counts
    // never carry over between cases.
    auto listener = answering(c.reply, c.close_after_reply);
    vorly_test::write_port_file(own_folder(), std::to_string(listener->port()) + "\n");
    EXPECT_EQ(request_quit(config), c.accepted);
    // Whatever the reply, exactly one request is sent, and it is the versioned message with its
    // line feed.
    EXPECT_EQ(listener->requests(), std::vector<std::string>{"vorly-quit-v1\n"});
  }
}

TEST_F(RequestQuit, APeerThatNeverAnswersOrClosesAtOnceIsANo) {
  // Silent never writes anything and CloseAtOnce closes without a reply. Both must be a no after
  // exactly one connection, with no retry against the same port.
  for (auto mode : {QuitListener::Mode::Silent, QuitListener::Mode::CloseAtOnce}) {
    QuitListener listener({mode, "", true, {}});
    vorly_test::write_port_file(own_folder(), std::to_string(listener.port()));
    EXPECT_FALSE(request_quit(config));
    EXPECT_EQ(listener.connections(), 1);
  }
}

// The whole exchange after the connection has one deadline, and the reply line has a cap: a copy
// that answers slowly or without end is a no.
TEST_F(RequestQuit, AReplyPastTheDeadlineOrTheCapIsANo) {
  using std::chrono::milliseconds;
  // gap is the wait between bytes of the reply.
  struct Case {
    const char* name;
    std::string reply;
    // The first two cases fail on time: three bytes 1.5 s apart outrun the deadline. The third has
    // no gap, so only the cap on the reply line can turn it into a no.
    milliseconds gap;
  } cases[] = {
      {"ok, a byte every 1.5 s", "ok\n", milliseconds(1500)},
      {"white space without end, a byte every 1.5 s", std::string(1000, ' '), milliseconds(1500)},
      {"ok after more white space than the reader holds",
       std::string(QUIT_READ_BUFFER, ' ') + "ok\n", milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto listener = std::make_unique<QuitListener>(
        QuitListener::Behaviour{QuitListener::Mode::Reply, c.reply, true, {}, c.gap});
    vorly_test::write_port_file(own_folder(), std::to_string(listener->port()));
    // A reader without an end would wait as long as the listener lives.
    std::optional<bool> accepted = vorly_test::finish_within<bool>(
        [this] { return request_quit(config); }, [&] { listener.reset(); });
    // ASSERT rather than EXPECT, because the next line reads *accepted.
    ASSERT_TRUE(accepted) << "the quit request did not end";
    EXPECT_FALSE(*accepted);
  }
}

// A port file that is not a regular file counts as none and is never waited on; a link to a
// port file is followed.
TEST_F(RequestQuit, APortFileThatIsNotARegularFileIsSkipped) {
  // A FIFO would block an open for reading until a writer appears. The link case checks that a
  // symlink to a regular file is still used.
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link to a port file");
    ScratchDir fresh;
    EnvVar fresh_home("HOME", (fresh / "home").c_str());
    // home is reassigned so that own_folder and test_build point inside this iteration's fresh
    // HOME.
    home = fresh / "home";
    auto first = answering("ok\n");
    auto second = answering("ok\n");
    // The test-build folder holds a working fallback: with the FIFO skipped, its listener must get
    // the only connection.
    vorly_test::write_port_file(test_build(), std::to_string(second->port()));
    std::string port_file = own_folder() + "/link.port";
    if (fifo) {
      ASSERT_EQ(::mkfifo(port_file.c_str(), 0600), 0);
    } else {
      vorly_test::write_file(fresh / "elsewhere.port", std::to_string(first->port()));
      ASSERT_EQ(::symlink((fresh / "elsewhere.port").c_str(), port_file.c_str()), 0);
    }
    std::optional<bool> accepted = vorly_test::finish_within<bool>(
        [this] { return request_quit(config); },
        [&] { ::close(::open(port_file.c_str(), O_WRONLY | O_NONBLOCK)); });
    ASSERT_TRUE(accepted) << "the quit request waited on the port file";
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(first->connections(), fifo ? 0 : 1);
    EXPECT_EQ(second->connections(), fifo ? 1 : 0);
  }
}

// Reading a file whole would raise this process's peak memory by about its size.
long peak_memory_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is scaled by 1024, taking it as kilobytes. It is a peak, so it only rises, and a
  // difference measures growth during the call.
  return usage.ru_maxrss * 1024L;
}

// A port file larger than its cap counts as none and is not read whole: a sparse file of 4 GiB
// takes no room on disk, but reading all of it would take that much memory.
TEST_F(RequestQuit, APortFileLargerThanItsCapIsSkippedUnread) {
  struct Case {
    const char* name;
    off_t size; // the port, then spaces (or a hole of zero bytes) up to this size
    bool sparse;
    bool first_folder_used;
  } cases[] = {
      {"the port padded to the cap", QUIT_PORT_FILE_MAX, false, true},
      {"one byte over the cap", QUIT_PORT_FILE_MAX + 1, false, false},
      {"4 GiB, sparse", off_t{4} << 30, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = answering("ok\n");
    auto second = answering("ok\n");
    std::string port = std::to_string(first->port());
    // Trailing spaces are allowed around the port, so padding to exactly the cap still yields a
    // valid port file.
    if (!c.sparse) port.resize(static_cast<size_t>(c.size), ' ');
    vorly_test::write_port_file(own_folder(), port);
    if (c.sparse) {
      // truncate extends the file with a hole, giving 4 GiB in size without writing it.
      ASSERT_EQ(::truncate((own_folder() + "/link.port").c_str(), c.size), 0);
    }
    vorly_test::write_port_file(test_build(), std::to_string(second->port()));
    long peak_before = peak_memory_bytes();
    EXPECT_TRUE(request_quit(config));
    // 64 MiB is far below the 4 GiB a whole read of the sparse file would need.
    EXPECT_LT(peak_memory_bytes() - peak_before, 64L << 20);
    EXPECT_EQ(first->connections(), c.first_folder_used ? 1 : 0);
    EXPECT_EQ(second->connections(), c.first_folder_used ? 0 : 1);
  }
}

TEST_F(RequestQuit, ReadsThePortFileStrictly) {
  struct Case {
    const char* name;
    // The content is built from the listener's port digits, because each listener's port is known
    // only at run time.
    std::string (*content)(const std::string& port);
    bool first_folder_used;
  } cases[] = {
      {"spaces before, line feed after", [](const std::string& p) { return "  " + p + "\n"; },
       true},
      {"leading plus", [](const std::string& p) { return "+" + p; }, true},
      {"leading zeros", [](const std::string& p) { return "00" + p; }, true},
      {"Unicode white space", [](const std::string& p) { return "\xC2\xA0" + p + "\t"; }, true},
      {"minus sign", [](const std::string& p) { return "-" + p; }, false},
      {"two plus signs", [](const std::string& p) { return "++" + p; }, false},
      {"above 65535 (would wrap to the port)",
       [](const std::string& p) { return std::to_string(std::stoi(p) + 65536); }, false},
      {"space between the digits", [](const std::string& p) { return p + " 0"; }, false},
      {"trailing letter", [](const std::string& p) { return p + "x"; }, false},
      {"empty file", [](const std::string&) { return std::string(); }, false},
      {"not UTF-8", [](const std::string& p) { return p + "\n\xFF"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto first = answering("ok\n");
    auto second = answering("ok\n");
    vorly_test::write_port_file(own_folder(), c.content(std::to_string(first->port())));
    vorly_test::write_port_file(test_build(), std::to_string(second->port()));
    EXPECT_TRUE(request_quit(config));
    EXPECT_EQ(first->connections(), c.first_folder_used ? 1 : 0);
    EXPECT_EQ(second->connections(), c.first_folder_used ? 0 : 1);
  }
}

TEST_F(RequestQuit, TriesTheTestBuildFolderWhenTheFirstDoesNotAccept) {
  enum class First { NoFile, ClosedPort, NeverConnects, SaysNo, Directory };
  for (First first :
       {First::NoFile, First::ClosedPort, First::NeverConnects, First::SaysNo, First::Directory}) {
    SCOPED_TRACE(static_cast<int>(first));
    ScratchDir fresh;
    EnvVar fresh_home("HOME", (fresh / "home").c_str());
    home = fresh / "home";
    auto second = answering("ok\n");
    vorly_test::write_port_file(test_build(), std::to_string(second->port()));
    // Declared outside the switch so that the stalled or refusing listener lives until
    // request_quit returns.
    std::unique_ptr<vorly_test::StalledListener> stalled;
    std::unique_ptr<QuitListener> refusing;
    switch (first) {
    case First::NoFile: vorly_test::make_dirs(own_folder()); break;
    case First::ClosedPort:
      vorly_test::write_port_file(own_folder(), std::to_string(vorly_test::closed_port()));
      break;
    case First::NeverConnects:
      stalled = std::make_unique<vorly_test::StalledListener>();
      vorly_test::write_port_file(own_folder(), std::to_string(stalled->port()));
      break;
    case First::SaysNo:
      refusing = answering("no\n");
      vorly_test::write_port_file(own_folder(), std::to_string(refusing->port()));
      break;
    // A directory at the port file's path counts as no port file.
    case First::Directory: vorly_test::make_dirs(own_folder() + "/link.port"); break;
    }
    EXPECT_TRUE(request_quit(config));
    EXPECT_EQ(second->connections(), 1);
    // A refusing first folder must still be asked once before the fallback is used.
    if (refusing) {
      EXPECT_EQ(refusing->connections(), 1);
    }
  }
}

TEST_F(RequestQuit, StopsAtTheFirstFolderThatAccepts) {
  auto first = answering("ok\n");
  auto second = answering("ok\n");
  vorly_test::write_port_file(own_folder(), std::to_string(first->port()));
  vorly_test::write_port_file(test_build(), std::to_string(second->port()));
  EXPECT_TRUE(request_quit(config));
  EXPECT_EQ(first->connections(), 1);
  EXPECT_EQ(second->connections(), 0);
}

TEST_F(RequestQuit, NoFolderAcceptsIsANo) {
  auto first = answering("no\n");
  // Capital "OK" is a no, so both folders are asked and neither accepts.
  auto second = answering("OK\n");
  vorly_test::write_port_file(own_folder(), std::to_string(first->port()));
  vorly_test::write_port_file(test_build(), std::to_string(second->port()));
  EXPECT_FALSE(request_quit(config));
  EXPECT_EQ(first->connections(), 1);
  EXPECT_EQ(second->connections(), 1);
}

TEST_F(RequestQuit, UsesTheConfiguredBundleIdentifier) {
  config.desktop_bundle_id = "org.example.other";
  auto listener = answering("ok\n");
  // The quit folder is derived from the configured identifier, not from the default settings.
  vorly_test::write_port_file(vorly_test::quit_folder(home, "org.example.other"),
                              std::to_string(listener->port()));
  EXPECT_TRUE(request_quit(config));
  EXPECT_EQ(listener->connections(), 1);
}

// Without a usable home folder nothing is read: port files that a relative or empty HOME would
// reach from the working folder are left alone.
TEST_F(RequestQuit, NeedsAUsableHomeFolder) {
  auto listener = answering("ok\n");
  std::string port = std::to_string(listener->port());
  // Port files sit where an empty HOME (the working folder, set to scratch below) and
  // HOME="relative" would lead, so reading either one would show up as a connection.
  vorly_test::write_port_file(vorly_test::quit_folder(scratch.path(), config.desktop_bundle_id),
                              port);
  vorly_test::write_port_file(
      vorly_test::quit_folder(scratch / "relative", config.desktop_bundle_id), port);
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  // nullptr leaves HOME unset. Each value must give a no without touching the planted files.
  for (const char* value : {static_cast<const char*>(nullptr), "", "relative"}) {
    EnvVar unusable("HOME", value);
    EXPECT_FALSE(request_quit(config)) << (value ? value : "(unset)");
  }
  // The working folder is restored before the final check. A failing EXPECT does not return early,
  // so the restore always runs.
  std::filesystem::current_path(previous);
  // Zero connections shows that neither planted port file was read.
  EXPECT_EQ(listener->connections(), 0);
}

} // namespace
} // namespace vorly_installer
