// The page's permissions: which of the shell's built-in commands pass, for which window and page,
// and that the program's own commands never meet the list.
#include <gtest/gtest.h>

#include <set>

#include "config/build_context.h"
#include "main/dispatcher.h"
#include "vshell/headless.h"
#include "vshell/window_permissions.h"

namespace {

using vshell::PageKind;
using vshell::Route;

// The expected set is built from whatever default sets vshell::builtin_families reports, plus the
// three window commands the page needs. The allow list must match it exactly, with nothing missing
// and nothing extra.
TEST(PagePermissions, AllowListIsTheDefaultSetsPlusCloseMinimizeAndStartDragging) {
  const vshell::Permissions permissions = vorly_installer::page_permissions();
  std::set<std::string> expected{"shell:window|close", "shell:window|minimize",
                                 "shell:window|start_dragging"};
  for (const vshell::CommandFamily& family : vshell::builtin_families())
    for (std::string_view command : family.default_set)
      expected.insert(vshell::builtin_command_name(family.name, command));

  std::set<std::string> allowed;
  // Every allowed command must carry exactly one entry: the built-in page of the window labelled
  // main, with an empty third member.
  const vshell::PermissionEntry entry{PageKind::BuiltIn, {"main"}, {}};
  for (const auto& [name, entries] : permissions.allowed) {
    allowed.insert(name);
    EXPECT_EQ(entries, std::vector<vshell::PermissionEntry>{entry}) << name;
  }
  EXPECT_EQ(allowed, expected);
  // With no deny list and check_program_commands off, the program's own command names bypass the
  // allow list, which the routing cases below rely on.
  EXPECT_TRUE(permissions.denied.empty());
  EXPECT_FALSE(permissions.check_program_commands);
  EXPECT_EQ(permissions.families.size(), vshell::builtin_families().size());
}

TEST(PagePermissions, RoutesEachCallOfTheMainWindowsBuiltInPage) {
  const vshell::Permissions permissions = vorly_installer::page_permissions();
  // There are three outcomes. Builtin is for listed shell commands and Refused for shell commands
  // left off the list. Program is for everything else, including shell-style names the shell does
  // not define, such as an unknown family or a name without a "|" part.
  const std::vector<std::pair<std::string, Route>> cases{
      // what the page uses
      {"shell:event|listen", Route::Builtin},
      {"shell:window|minimize", Route::Builtin},
      {"shell:window|close", Route::Builtin},
      {"shell:window|start_dragging", Route::Builtin},
      {"shell:window|internal_toggle_maximize", Route::Builtin},
      // the rest of the default sets
      {"shell:event|unlisten", Route::Builtin},
      {"shell:event|emit", Route::Builtin},
      {"shell:event|emit_to", Route::Builtin},
      {"shell:window|title", Route::Builtin},
      {"shell:window|inner_size", Route::Builtin},
      {"shell:app|version", Route::Builtin},
      {"shell:app|name", Route::Builtin},
      // built-in commands outside the list
      {"shell:window|maximize", Route::Refused},
      {"shell:window|unmaximize", Route::Refused},
      {"shell:window|toggle_maximize", Route::Refused},
      {"shell:window|set_size", Route::Refused},
      {"shell:window|set_title", Route::Refused},
      {"shell:window|show", Route::Refused},
      {"shell:window|hide", Route::Refused},
      {"shell:app|exit", Route::Refused},
      // the program's own commands never meet the list
      {"release_info", Route::Program},
      {"start_install", Route::Program},
      {"cancel_install", Route::Program},
      {"open_vorly", Route::Program},
      // names the shell does not define go to the program's handler too
      {"shell:window|create", Route::Program},
      {"shell:tray|new", Route::Program},
      {"shell:window", Route::Program},
      {"no_such_command", Route::Program},
  };
  // The command is streamed with each check, so a failure names the case that broke.
  for (const auto& [command, route] : cases)
    EXPECT_EQ(vshell::route_call(permissions, command, "main", PageKind::BuiltIn), route)
        << command;
}

TEST(PagePermissions, GrantsNothingToOtherWindowsOrPages) {
  const vshell::Permissions permissions = vorly_installer::page_permissions();
  for (const auto& [name, entries] : permissions.allowed) {
    EXPECT_TRUE(vshell::is_allowed(permissions, name, "main", PageKind::BuiltIn)) << name;
    // Window labels must match exactly. A different case, a suffix, a star and the empty label all
    // fail, so no wildcard or loose matching is accepted.
    for (std::string_view window : {"Main", "main2", "settings", "*", ""})
      EXPECT_FALSE(vshell::is_allowed(permissions, name, window, PageKind::BuiltIn))
          << name << window;
    // A remote page is refused every listed command even in the main window, so the grant depends
    // on the page kind as well as the label.
    EXPECT_FALSE(vshell::is_allowed(permissions, name, "main", PageKind::Remote)) << name;
    EXPECT_EQ(vshell::route_call(permissions, name, "main", PageKind::Remote), Route::Refused)
        << name;
  }
  // The program's commands are not checked, whatever the caller.
  EXPECT_EQ(vshell::route_call(permissions, "release_info", "other", PageKind::Remote),
            Route::Program);
}

TEST(PagePermissions, UnknownNamesAreAnsweredByTheDispatcher) {
  // A headless app is built with the installer state and dispatch_command as its only handler. A
  // name that route_call sends to the program therefore lands in dispatch_command.
  vshell::Builder builder;
  builder.manage(std::make_shared<vorly_installer::Installer>(vorly_installer::build_settings()));
  builder.invoke_handler(vorly_installer::dispatch_command);
  vshell::HeadlessApp app(builder, {});
  std::string reply;
  bool ok = true;
  app.invoke("shell:window|create", vshell::Json::object(),
             [&](bool answer_ok, const std::string& text) {
               ok = answer_ok;
               reply = text;
             });
  EXPECT_FALSE(ok);
  // The reply is JSON text, so the error string arrives wrapped in quotes.
  EXPECT_EQ(reply, "\"Command shell:window|create not found\"");
}

} // namespace
