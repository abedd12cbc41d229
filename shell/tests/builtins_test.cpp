// Every built-in command the permission families name has an implementation in the window
// backend.
#include <gtest/gtest.h>

#include "gtk/builtins.h"
#include "vshell/window_permissions.h"

namespace {

TEST(BuiltinCommands, EveryCommandOfTheFamiliesIsImplemented) {
  for (const vshell::CommandFamily& family : vshell::builtin_families())
    for (std::string_view command : family.commands)
      EXPECT_TRUE(
          vshell::gtk::implements_builtin(vshell::builtin_command_name(family.name, command)))
          << family.name << " " << command;
  EXPECT_FALSE(vshell::gtk::implements_builtin("shell:window|create"));
}

} // namespace
