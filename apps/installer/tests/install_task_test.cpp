// Whole installs through the harness against a loopback release server.
#include <gtest/gtest.h>

#include "common/install_error.h"
#include "common/settings.h"
#include "fixtures/event_recorder.h"
#include "fixtures/release_server.h"
#include "fixtures/running_copy.h"
#include "fixtures/scratch.h"
#include "fixtures/slow_lookup.h"
#include "main/tasks.h"
#include "vshell/runtime.h"

namespace {

using nlohmann::json;
using vorly_test::HttpResponse;
using vorly_test::ReleaseServer;

// Builds a download event as the task sends it, in the field order step, received, total; an
// unknown total becomes null. For example, download(0, 512) gives
// {"step":"download","received":0,"total":512}.
std::string download(std::uint64_t received, std::optional<std::uint64_t> total) {
  return "{\"step\":\"download\",\"received\":" + std::to_string(received) +
         ",\"total\":" + (total ? std::to_string(*total) : "null") + "}";
}
const std::string CHECK = R"({"step":"check"})";
const std::string INSTALL = R"({"step":"install"})";
const std::string DONE = R"({"step":"done"})";
const std::string CANCELLED = R"({"step":"cancelled"})";
// The message is the user sentence serialised as a JSON string, so dump() adds the quotes and any
// escapes. For example, the cancelled error's message becomes "Cancelled." in quotes.
std::string failed(const vorly_installer::InstallError& error) {
  return R"({"step":"failed","message":)" + json(vorly_installer::user_message(error)).dump() + "}";
}

// Keeps only each event's step name, so rows can be compared however many download reports came
// first.
std::vector<std::string> steps_of(const std::vector<std::string>& events) {
  std::vector<std::string> steps;
  for (const std::string& e : events) steps.push_back(json::parse(e)["step"]);
  return steps;
}

// release_info runs first, so start_install can use the release that call cached.
TEST(InstallTask, InstallsTheCachedReleaseWithExactEvents) {
  ReleaseServer release;
  auto harness = release.start_harness();
  harness->send(1, "release_info", json::object());
  ASSERT_TRUE(harness->reply_to(1));
  harness->send(2, "start_install", json{{"desktopShortcut", true}});
  auto reply = harness->reply_to(2);
  ASSERT_TRUE(reply);
  // The start_install reply carries a JSON null resolve; the outcome comes only through the events
  // read next.
  EXPECT_EQ((*reply)["resolve"], nullptr);

  const std::uint64_t size = release.archive.size();
  // The archive is reported as downloaded exactly twice: 0 of size, then size of size. After that
  // come check, install and done.
  EXPECT_EQ(
      harness->events_until_final(),
      (std::vector<std::string>{download(0, size), download(size, size), CHECK, INSTALL, DONE}));
  EXPECT_EQ(harness->wait_exit(), 0);

  EXPECT_EQ(vorly_test::read_file(release.system + "/Vorly.app/Contents/MacOS/vorly-desktop"),
            "#!/bin/sh\necho new\n");
  EXPECT_EQ(vorly_test::names_in(release.system), std::vector<std::string>{"Vorly.app"});
  // An empty tmp shows the downloaded archive was deleted after the install.
  EXPECT_TRUE(vorly_test::names_in(release.tmp).empty());
  // The cached release was used: one manifest request (release_info's), one archive GET.
  int manifest_gets = 0, archive_gets = 0;
  for (const auto& request : release.server.requests()) {
    manifest_gets += request.path() == "/stable/latest.json";
    archive_gets += request.path() == "/Vorly.app.tar.gz" && request.method == "GET";
  }
  EXPECT_EQ(manifest_gets, 1);
  EXPECT_EQ(archive_gets, 1);
}

// Without release_info, each start_install looks the manifest up itself, so two installs make two
// manifest requests. The second install, started only after the first's done event, shows the task
// can run again.
TEST(InstallTask, LooksTheReleaseUpItselfAndDoesNotCacheIt) {
  ReleaseServer release;
  auto harness = release.start_harness();
  // Each install starts from a final event of the one before it, as the page does.
  for (int id = 1; id <= 2; ++id) {
    harness->send(id, "start_install", json{{"desktopShortcut", false}});
    auto events = harness->events_until_final();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), DONE);
  }
  EXPECT_EQ(harness->wait_exit(), 0);
  int manifest_gets = 0;
  for (const auto& request : release.server.requests())
    manifest_gets += request.path() == "/stable/latest.json";
  EXPECT_EQ(manifest_gets, 2);
}

// One row a way the task ends: the final event, the events before it and what stays in the
// temporary folder.
TEST(InstallTask, EndsAsTheOutcomeTableSays) {
  using vorly_installer::InstallError;
  // Each row sets up the server, optionally overrides harness environment variables, and lists the
  // steps expected before the final event. last builds the final event, taking the server because
  // a row may depend on it.
  struct Row {
    const char* name;
    std::function<void(ReleaseServer&)> arrange;
    std::map<std::string, std::optional<std::string>> env;
    std::vector<std::string> steps_before; // "download+" means one or more download events
    std::function<std::string(const ReleaseServer&)> last;
  };
  // fixed wraps a constant final event in a function of the server, matching the shape the Row's
  // last field takes.
  auto fixed = [](std::string text) { return [text](const ReleaseServer&) { return text; }; };
  const Row rows[] = {
      {"manifest is not found",
       [](ReleaseServer& r) {
         r.server.route("/stable/latest.json", HttpResponse::with_body(404, ""));
       },
       {},
       {},
       fixed(failed(InstallError::no_download()))},
      {"download gets no response",
       [](ReleaseServer& r) {
         // The manifest points the archive at a loopback address where, per the row's name,
         // nothing answers.
         r.serve_manifest(r.manifest_for("http://127.0.0.1:9/Vorly.app.tar.gz"));
       },
       {},
       {},
       fixed(failed(InstallError::network()))},
      {"download is not found",
       [](ReleaseServer& r) { r.serve_archive(HttpResponse::with_body(404, "gone")); },
       {},
       {},
       fixed(failed(InstallError::no_download()))},
      {"download breaks off",
       [](ReleaseServer& r) {
         // cut sends the first 10 bytes while announcing the full length. At least one download
         // event therefore comes before the network failure.
         r.serve_archive(HttpResponse::cut(r.archive.substr(0, 10), r.archive.size()));
       },
       {},
       {"download+"},
       fixed(failed(InstallError::network()))},
      {"signature does not match",
       [](ReleaseServer& r) { r.set_signature(vorly_test::MinisignKey().sign_base64(r.archive)); },
       {},
       {"download+", "check"},
       fixed(failed(InstallError::bad_signature()))},
      {"archive file cannot be written",
       [](ReleaseServer&) {},
       {{"TMPDIR", "/nonexistent-vorly-folder"}},
       {"download+", "check"},
       fixed(failed(InstallError::save("No such file or directory (os error 2)")))},
      {"archive cannot be unpacked",
       [](ReleaseServer& r) {
         // The bad content is signed again with the trusted key, so the check passes and the
         // failure comes from unpacking.
         r.archive = "not a tar archive";
         r.serve_archive(HttpResponse::ok(r.archive));
         r.set_signature(r.key.sign_base64(r.archive));
       },
       {},
       {"download+", "check", "install"},
       fixed(failed(InstallError::stopped("the download could not be unpacked")))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseServer release;
    row.arrange(release);
    auto harness = release.start_harness(row.env);
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    auto events = harness->events_until_final();
    ASSERT_FALSE(events.empty());
    // before holds every event but the last.
    std::vector<std::string> before(events.begin(), events.end() - 1);
    std::vector<std::string> steps = steps_of(before);
    // For "download+", at least one download event must lead and the first must report 0 received.
    // All leading download steps are then stripped and the rest is compared with the row's
    // remaining steps.
    if (!row.steps_before.empty() && row.steps_before[0] == "download+") {
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps[0], "download");
      EXPECT_EQ(json::parse(before[0])["received"], 0);
      while (!steps.empty() && steps[0] == "download") steps.erase(steps.begin());
      EXPECT_EQ(steps,
                std::vector<std::string>(row.steps_before.begin() + 1, row.steps_before.end()));
    } else {
      EXPECT_EQ(steps, row.steps_before);
    }
    EXPECT_EQ(events.back(), row.last(release));
    EXPECT_EQ(harness->wait_exit(), 0);
    // Every row must leave tmp empty and no Vorly.app in the system folder, whichever way it
    // failed.
    EXPECT_TRUE(vorly_test::names_in(release.tmp).empty());
    EXPECT_FALSE(vorly_test::exists(release.system + "/Vorly.app"));
  }
}

TEST(InstallTask, AManifestServerThatAnswersNothingIsANetworkFailure) {
  ReleaseServer release;
  // The harness is built by hand, with a base URL where nothing answers the manifest request. The
  // only event is therefore the network failure, with no download reports before it.
  auto harness = std::make_unique<vorly_test::Harness>(
      std::vector<std::string>{"--release-base-url", "http://127.0.0.1:9", "--public-key",
                               release.key.public_key_base64(), "--system-applications",
                               release.system},
      std::map<std::string, std::optional<std::string>>{{"HOME", release.home},
                                                        {"TMPDIR", release.tmp}});
  harness->send(1, "start_install", json{{"desktopShortcut", true}});
  EXPECT_EQ(harness->events_until_final(),
            std::vector<std::string>{failed(vorly_installer::InstallError::network())});
  EXPECT_EQ(harness->wait_exit(), 0);
}

TEST(InstallTask, SizesAreReportedAsAnnounced) {
  // Known length 0: one report of 0 of 0, then the check.
  {
    // An empty archive with a signature of the empty content: the download reports 0 of 0 once,
    // and check follows right after.
    ReleaseServer release;
    release.archive.clear();
    release.serve_archive(HttpResponse::ok(""));
    release.set_signature(release.key.sign_base64(""));
    auto harness = release.start_harness();
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    auto events = harness->events_until_final();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], download(0, 0));
    EXPECT_EQ(events[1], CHECK);
    EXPECT_EQ(harness->wait_exit(), 0);
  }
  // Unknown length: every report has a null total; the install still completes.
  {
    ReleaseServer release;
    // The archive is sent as chunked transfer in 64-byte pieces, 10 ms apart, with no length
    // announced, so each download event has a null total.
    std::vector<std::string> pieces;
    for (size_t at = 0; at < release.archive.size(); at += 64)
      pieces.push_back(release.archive.substr(at, 64));
    release.serve_archive(HttpResponse::chunked(pieces, std::chrono::milliseconds(10)));
    auto harness = release.start_harness();
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    auto events = harness->events_until_final();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), download(0, std::nullopt));
    for (const std::string& e : events) {
      if (json::parse(e)["step"] == "download") {
        EXPECT_TRUE(json::parse(e)["total"].is_null()) << e;
      }
    }
    EXPECT_EQ(events.back(), DONE);
    EXPECT_EQ(harness->wait_exit(), 0);
  }
}

// The cancel reaches the task mid-download in two ways: after 10 bytes of a body that then stalls,
// or while 4-byte pieces arrive 20 ms apart.
TEST(InstallTask, CancelDuringTheDownloadWritesNothing) {
  for (bool stalled : {false, true}) {
    SCOPED_TRACE(stalled ? "while the body is stalled" : "while chunks arrive");
    ReleaseServer release;
    HttpResponse slow =
        HttpResponse::raw(200, {"Content-Length: " + std::to_string(release.archive.size())});
    // Only download events may come before cancelled, and neither tmp nor the system folder may
    // hold anything afterwards.
    if (stalled) {
      slow.body = {release.archive.substr(0, 10)};
      slow.stall = true;
    } else {
      for (size_t at = 0; at < release.archive.size(); at += 4)
        slow.body.push_back(release.archive.substr(at, 4));
      slow.gap = std::chrono::milliseconds(20);
    }
    release.serve_archive(slow);
    auto harness = release.start_harness();
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    // Wait for the first report, then cancel.
    ASSERT_TRUE(harness->wait_for_step());
    harness->send(2, "cancel_install", json::object());
    auto events = harness->events_until_final();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), CANCELLED);
    for (size_t i = 0; i + 1 < events.size(); ++i) EXPECT_EQ(steps_of({events[i]})[0], "download");
    EXPECT_EQ(harness->wait_exit(), 0);
    EXPECT_TRUE(vorly_test::names_in(release.tmp).empty());
    EXPECT_TRUE(vorly_test::names_in(release.system).empty());
  }
}

// A download host that takes the request and never answers: the install ends after the stall
// limit (a second here), or at once on a cancel while the head is awaited (the full limit), and
// the busy flag is clear for the next install.
TEST(InstallTask, ADownloadThatGetsNothingEnds) {
  // nothing() accepts the archive request and never answers. After the first install ends, id 3
  // installs again against a normal archive and must reach done, which shows the task is free for
  // the next install.
  struct Row {
    const char* name;
    std::vector<std::string> flags;
    bool cancel;
    std::string last;
  } rows[] = {
      {"after the stall limit",
       {"--stall-seconds", "1"},
       false,
       failed(vorly_installer::InstallError::network())},
      {"on a cancel", {}, true, CANCELLED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseServer release;
    release.serve_archive(HttpResponse::nothing());
    auto harness = release.start_harness({}, row.flags);
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    if (row.cancel) {
      // The task's own manifest GET, then the archive GET.
      ASSERT_TRUE(release.server.wait_for_requests(2));
      harness->send(2, "cancel_install", json::object());
    }
    ASSERT_EQ(harness->events_until_final(std::chrono::seconds(30)),
              std::vector<std::string>{row.last});
    EXPECT_TRUE(vorly_test::names_in(release.tmp).empty());
    release.serve_archive(HttpResponse::ok(release.archive));
    harness->send(3, "start_install", json{{"desktopShortcut", true}});
    auto events = harness->events_until_final();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), DONE);
    EXPECT_EQ(harness->wait_exit(), 0);
  }
}

// Before the download's first piece, while a host name is looked up (one whose lookup never
// ends) or the manifest trickles in: a cancel ends the install soon as "cancelled", with the
// built-in limits, which would hold it for a minute or more; without a cancel, a second as the
// stall limit ends it. The waits are generous; the lookup itself would hold the install for ever.
TEST(InstallTask, ACancelOrTheStallLimitEndsItBeforeTheDownloadStarts) {
  using vorly_test::SlowLookup;
  // Where the install is held when the cancel or the stall limit comes: the manifest host's
  // lookup, the manifest's body, or the archive host's lookup.
  enum class Waiting { ForManifestHost, ForManifestBody, ForArchiveHost };
  const std::string network = failed(vorly_installer::InstallError::network());
  const struct Row {
    const char* name;
    Waiting waiting;
    bool cancel;
    std::string last;
  } rows[] = {
      {"cancel while the manifest's host is looked up", Waiting::ForManifestHost, true, CANCELLED},
      {"the manifest's host is never found", Waiting::ForManifestHost, false, network},
      {"cancel while the manifest trickles in", Waiting::ForManifestBody, true, CANCELLED},
      {"cancel while the archive's host is looked up", Waiting::ForArchiveHost, true, CANCELLED},
      {"the archive's host is never found", Waiting::ForArchiveHost, false, network},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseServer release;
    SlowLookup slow;
    std::vector<std::string> flags;
    // Rows without a cancel rely on a one-second stall limit to end. Rows with a cancel keep the
    // built-in limits, so only the cancel can end them within the wait.
    if (!row.cancel) flags = {"--stall-seconds", "1"};
    switch (row.waiting) {
    case Waiting::ForManifestHost:
      // The release base URL is moved to a host whose lookup the SlowLookup object holds.
      flags.insert(flags.end(), {"--release-base-url", slow.url()});
      break;
    case Waiting::ForManifestBody:
      release.server.route("/stable/latest.json",
                           HttpResponse::endless_body(" ", std::chrono::milliseconds(250)));
      break;
    case Waiting::ForArchiveHost:
      release.serve_manifest(release.manifest_for(SlowLookup::url("/Vorly.app.tar.gz")));
      break;
    }
    auto harness = release.start_harness(slow.env(), flags);
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    // For the trickling manifest, the server having seen the first request shows the install is
    // waiting; for the lookup rows, the slow lookup having started shows it.
    bool reached = row.waiting == Waiting::ForManifestBody ? release.server.wait_for_requests(1)
                                                           : slow.wait_until_started();
    EXPECT_TRUE(reached);
    if (row.cancel) harness->send(2, "cancel_install", json::object());
    // The other rows still run when one does not end; its harness is ended with the object.
    std::vector<std::string> events = harness->events_until_final(std::chrono::seconds(30));
    EXPECT_EQ(events, std::vector<std::string>{row.last});
    // A row that never got that far, or that produced no final event, is not checked further, so
    // the rows after it still run.
    if (!reached || events.empty()) continue;
    EXPECT_EQ(harness->wait_exit(), 0);
    EXPECT_TRUE(vorly_test::names_in(release.tmp).empty());
  }
}

// With a second as the stall limit: the install's own manifest lookup ends after four seconds in
// all however slowly the manifest trickles in, also while a release_info call waits on the same
// manifest (a cancel is not looked at there); its download has no such limit.
TEST(InstallTask, TheOwnLookupHasAWholeRequestLimitAndTheDownloadNone) {
  // A manifest trickling a byte every 250 ms must still be cut off, while an archive trickling in
  // at the same pace must finish.
  const auto pace = std::chrono::milliseconds(250);
  struct Row {
    const char* name;
    std::function<void(ReleaseServer&)> arrange;
    bool release_info_too;
    std::string last;
  } rows[] = {
      {"the manifest trickles a byte at a time",
       [pace](ReleaseServer& r) {
         r.server.route("/stable/latest.json", HttpResponse::endless_body(" ", pace));
       },
       true, failed(vorly_installer::InstallError::network())},
      {"the archive trickles in for longer than the lookup limit",
       [pace](ReleaseServer& r) {
         HttpResponse slow =
             HttpResponse::raw(200, {"Content-Length: " + std::to_string(r.archive.size())});
         const size_t pieces = 24; // six seconds at this pace
         for (size_t i = 0; i < pieces; ++i) {
           // The bounds split the archive into 24 nearly equal pieces. For example, a 1000-byte
           // archive gives i=0 the range 0 to 41 and i=1 the range 41 to 83.
           size_t from = r.archive.size() * i / pieces, to = r.archive.size() * (i + 1) / pieces;
           slow.body.push_back(r.archive.substr(from, to - from));
         }
         slow.gap = pace;
         r.serve_archive(slow);
       },
       false, DONE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReleaseServer release;
    row.arrange(release);
    auto harness = release.start_harness({}, {"--stall-seconds", "1"});
    if (row.release_info_too) harness->send(1, "release_info", json::object());
    harness->send(2, "start_install", json{{"desktopShortcut", true}});
    std::optional<json> info_reply, last;
    // Reads lines until the install's final event and, when release_info was sent, its reply with
    // id 1. Event lines carry the step inside payload.
    while (!last || (row.release_info_too && !info_reply)) {
      std::optional<json> line = harness->next();
      if (!line) break; // the harness ended, or a minute went by without a line
      if (line->value("id", 0) == 1) info_reply = line;
      if (line->contains("event")) {
        std::string step = (*line)["payload"]["step"];
        if (step == "done" || step == "cancelled" || step == "failed") last = (*line)["payload"];
      }
    }
    ASSERT_TRUE(last) << "the install did not end";
    EXPECT_EQ(*last, json::parse(row.last));
    // The release_info call waiting on the same trickling manifest ends too, rejected with the
    // network sentence.
    if (row.release_info_too) {
      ASSERT_TRUE(info_reply) << "release_info was not answered";
      EXPECT_EQ((*info_reply)["reject"],
                vorly_installer::user_message(vorly_installer::InstallError::network()));
    }
    EXPECT_EQ(harness->wait_exit(), 0);
  }
}

// tar (here a script that notes the descriptors it was started with) gets no socket of the
// task's HTTP client, which talked to the release server just before.
TEST(InstallTask, TheInstallationStepStartsItsToolsWithoutTheClientsSockets) {
  // The tar script lists the descriptors it holds into noted, then hands over to the system tar.
  ReleaseServer release;
  std::string noted = release.scratch / "tar-descriptors";
  std::string tar = release.scratch / "tar";
  vorly_test::write_file(
      tar, "#!/bin/sh\nls -l /proc/self/fd > '" + noted + "'\nexec /usr/bin/tar \"$@\"\n", 0755);
  // install_task runs directly in this process, with the settings pointed at the test server, the
  // test folders and the script as tar, so that its HTTP client's sockets are this process's own.
  vorly_installer::Settings config = vorly_installer::build_settings();
  config.release_base_url = release.server.base_url();
  config.signing_public_key = release.key.public_key_base64();
  config.system_applications_dir = release.system;
  config.tools.tar = tar;
  vorly_test::EnvVar home("HOME", release.home.c_str());
  vorly_test::EnvVar tmp("TMPDIR", release.tmp.c_str());

  vorly_test::EventRecorder app;
  vorly_installer::install_task(app.handle(), vorly_installer::Installer(config), std::nullopt,
                                std::make_shared<std::atomic<bool>>(false), true);
  ASSERT_FALSE(app.events().empty());
  EXPECT_EQ(app.events().back(), DONE);
  std::string descriptors = vorly_test::read_file(noted);
  // The first check shows ls wrote a listing, so the second check cannot pass merely because the
  // file is empty.
  EXPECT_NE(descriptors.find("/proc/"), std::string::npos) << "ls listed its descriptors";
  EXPECT_EQ(descriptors.find("socket:"), std::string::npos) << descriptors;
}

// Once the install step has been reported, a cancel arrives too late, and the install still ends
// with done.
TEST(InstallTask, ACancelAfterTheArchiveIsWrittenIsIgnored) {
  ReleaseServer release;
  auto harness = release.start_harness();
  harness->send(1, "start_install", json{{"desktopShortcut", true}});
  ASSERT_TRUE(harness->wait_for_step("install"));
  harness->send(2, "cancel_install", json::object());
  auto events = harness->events_until_final();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), DONE);
  EXPECT_EQ(harness->wait_exit(), 0);
}

// The running copy comes back after TERM, so the step reports closing and then fails with
// still_open. The archive is still deleted, leaving tmp empty, and the old executable's content is
// unchanged.
TEST(InstallTask, ACopyThatKeepsRunningFailsTheInstallAndTheArchiveIsDeleted) {
  ReleaseServer release;
  std::string executable = vorly_test::make_running_bundle(release.system);
  std::string before = vorly_test::read_file(executable);
  vorly_test::RunningCopy copy(executable, {.log = "", .survive_term = false, .restart = true});
  auto harness = release.start_harness();
  harness->send(1, "start_install", json{{"desktopShortcut", true}});
  const std::uint64_t size = release.archive.size();
  EXPECT_EQ(harness->events_until_final(),
            (std::vector<std::string>{download(0, size), download(size, size), CHECK,
                                      R"({"step":"closing"})",
                                      failed(vorly_installer::InstallError::still_open())}));
  EXPECT_EQ(harness->wait_exit(), 0);
  EXPECT_TRUE(vorly_test::names_in(release.tmp).empty());
  EXPECT_EQ(vorly_test::read_file(executable), before);
}

// The second cancel point: a cancel that arrives while the signature is being checked. The
// archive is large and signed in the legacy form, whose check reads all of it, so that the check
// takes long enough for the cancel to arrive during it.
TEST(InstallTask, ACancelDuringTheCheckEndsAfterIt) {
  for (bool good_signature : {true, false}) {
    SCOPED_TRACE(good_signature ? "good signature" : "bad signature");
    ReleaseServer release;
    // 256u << 20 is 268,435,456 zero bytes.
    release.archive.assign(256u << 20, '\0');
    release.serve_archive(HttpResponse::ok(release.archive));
    auto legacy = vorly_test::MinisignForm::Legacy;
    release.set_signature(good_signature
                              ? release.key.sign_base64(release.archive, legacy)
                              : vorly_test::MinisignKey().sign_base64(release.archive, legacy));
    auto harness = release.start_harness();
    harness->send(1, "start_install", json{{"desktopShortcut", true}});
    ASSERT_TRUE(harness->wait_for_step("check"));
    harness->send(2, "cancel_install", json::object());
    auto events = harness->events_until_final();
    ASSERT_FALSE(events.empty());
    // With a good signature the cancel is honoured once the check ends; with a bad one, the
    // check's failure is reported instead of the cancel.
    EXPECT_EQ(events.back(),
              good_signature ? CANCELLED : failed(vorly_installer::InstallError::bad_signature()));
    EXPECT_EQ(harness->wait_exit(), 0);
    EXPECT_TRUE(vorly_test::names_in(release.tmp).empty());
  }
}

// finish_install_step keeps the archive when the job threw, turning the exception into a stopped
// error whose detail says it ended abnormally and includes the exception's text. For still_open or
// success, it deletes the archive.
TEST(InstallHandoff, DeletesTheArchiveUnlessTheJobEndedAbnormally) {
  using vorly_installer::InstallError;
  using vorly_installer::Status;
  vorly_test::ScratchDir scratch;
  std::string archive = scratch / "Vorly_1_universal.app.tar.gz";

  vorly_test::write_file(archive, "bytes");
  Status failed_job = vorly_installer::finish_install_step(
      vshell::spawn_blocking<Status>([]() -> Status { throw std::runtime_error("boom"); }),
      archive);
  ASSERT_FALSE(failed_job);
  EXPECT_EQ(failed_job.error().kind, vorly_installer::ErrorKind::Stopped);
  EXPECT_NE(failed_job.error().detail.find("ended abnormally"), std::string::npos);
  EXPECT_NE(failed_job.error().detail.find("boom"), std::string::npos);
  EXPECT_TRUE(vorly_test::exists(archive));

  // The archive kept by the first case is the one this case must delete, so it is not written
  // again first.
  Status still_open = vorly_installer::finish_install_step(
      vshell::spawn_blocking<Status>([]() -> Status { return InstallError::still_open(); }),
      archive);
  ASSERT_FALSE(still_open);
  EXPECT_EQ(still_open.error(), InstallError::still_open());
  EXPECT_FALSE(vorly_test::exists(archive));

  // Written again, because the still_open case deleted it.
  vorly_test::write_file(archive, "bytes");
  EXPECT_TRUE(vorly_installer::finish_install_step(
      vshell::spawn_blocking<Status>([]() -> Status { return vorly_installer::success(); }),
      archive));
  EXPECT_FALSE(vorly_test::exists(archive));
}

} // namespace
