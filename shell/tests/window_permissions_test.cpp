// Resolving grants against the shell's built-in command families, and the names and texts of
// built-in commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vshell/window_permissions.h"

namespace {

using vshell::PageKind;

// The families as the built-in command list gives them: each family's commands in list order, and
// its default set.
TEST(Grants, FamiliesAndDefaultSetsOfTheBuiltinCommands) {
  // Family copies the views that builtin_families returns into owned strings, so the whole list
  // compares with one ==.
  struct Family {
    std::string name;
    std::vector<std::string> commands, default_set;
    bool operator==(const Family&) const = default;
  };
  // Families and commands are compared in list order. Here each default set is a leading run of
  // its family's commands: the first three for app, all four for event, the first six for window.
  const std::vector<Family> expected{
      {"app", {"name", "version", "identifier", "exit"}, {"name", "version", "identifier"}},
      {"event",
       {"listen", "unlisten", "emit", "emit_to"},
       {"listen", "unlisten", "emit", "emit_to"}},
      {"window",
       {"title", "inner_size", "is_maximized", "is_minimized", "is_resizable",
        "internal_toggle_maximize", "close", "minimize", "start_dragging", "maximize", "unmaximize",
        "toggle_maximize", "set_title", "set_size", "show", "hide"},
       {"title", "inner_size", "is_maximized", "is_minimized", "is_resizable",
        "internal_toggle_maximize"}},
  };
  std::vector<Family> families;
  for (const vshell::CommandFamily& family : vshell::builtin_families())
    families.push_back({std::string(family.name),
                        {family.commands.begin(), family.commands.end()},
                        {family.default_set.begin(), family.default_set.end()}});
  EXPECT_EQ(families, expected);
}

TEST(Grants, ResolveIdentifiersAgainstTheShellsFamilies) {
  std::string error;
  // A grant names windows, a page kind and permission identifiers. "family:default" expands to
  // that family's default set, so "event:default" gives four allowed entries.
  const vshell::Grant one_family[] = {{{"main"}, PageKind::BuiltIn, {"event:default"}}};
  auto events = vshell::resolve_grants(one_family, error);
  ASSERT_TRUE(events.has_value()) << error;
  EXPECT_EQ(events->allowed.size(), 4u);
  // Resolved entries are keyed as "shell:<family>|<command>".
  EXPECT_TRUE(events->allowed.contains("shell:event|emit_to"));

  // "allow-" plus the command with hyphens for underscores grants that single command.
  const vshell::Grant one_command[] = {{{"main"}, PageKind::BuiltIn, {"window:allow-set-title"}}};
  auto title = vshell::resolve_grants(one_command, error);
  ASSERT_TRUE(title.has_value()) << error;
  EXPECT_EQ(title->allowed.size(), 1u);
  EXPECT_TRUE(vshell::is_allowed(*title, "shell:window|set_title", "main", PageKind::BuiltIn));

  // An unknown command, an unknown family, a family with no part, a part with no family, and a
  // deny- prefix each make the whole resolution fail. The error names the identifier in
  // backquotes.
  for (std::string bad :
       {"window:allow-create", "tray:default", "window", "allow-close", "window:deny-close"}) {
    const vshell::Grant grants[] = {{{"main"}, PageKind::BuiltIn, {bad}}};
    error.clear();
    EXPECT_FALSE(vshell::resolve_grants(grants, error).has_value()) << bad;
    EXPECT_EQ(error, "unknown permission `" + bad + "`");
  }
}

TEST(Grants, RefusalTextNamesTheCommandAndItsPermission) {
  // The refusal text maps the command back to the identifier that would allow it, the reverse of
  // the mapping in resolve_grants.
  EXPECT_EQ(vshell::not_allowed_text("shell:window|set_size"),
            "shell:window|set_size not allowed. Permissions associated with this command: "
            "window:allow-set-size");
}

TEST(Grants, BuiltinNames) {
  // A name is built-in only with the "shell:" prefix, a known family and the exact underscore
  // spelling of a listed command.
  EXPECT_TRUE(vshell::is_builtin_command("shell:window|start_dragging"));
  EXPECT_TRUE(vshell::is_builtin_command("shell:app|exit"));
  EXPECT_FALSE(vshell::is_builtin_command("shell:window|start-dragging"));
  EXPECT_FALSE(vshell::is_builtin_command("window|minimize"));
  EXPECT_FALSE(vshell::is_builtin_command("shell:window|"));
  EXPECT_FALSE(vshell::is_builtin_command("release_info"));
  // Every default-set entry must also appear in its own family's command list.
  for (const vshell::CommandFamily& family : vshell::builtin_families())
    for (std::string_view command : family.default_set)
      EXPECT_NE(std::find(family.commands.begin(), family.commands.end(), command),
                family.commands.end())
          << family.name << " " << command;
}

} // namespace
