// The shell's built-in commands and the permission check the page's calls of them pass through.
// A built-in command's full name is "shell:<family>|<command>", e.g. "shell:window|minimize".
// Commands that are not built-in (the program's own) are never checked here.
// Pure data and functions, no GTK; safe from any thread once built.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vshell {

// One family of built-in commands as the shell defines it, with its standard default set.
struct CommandFamily {
  std::string_view name;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;
};

// The shell's standard permission data: every family it implements.
std::span<const CommandFamily> builtin_families();

// "shell:<family>|<command>".
std::string builtin_command_name(std::string_view family, std::string_view command);
// True when `full_name` names one of the shell's built-in commands.
bool is_builtin_command(std::string_view full_name);

// Where a call comes from: the page served from the built-in assets, or any other address.
enum class PageKind { BuiltIn, Remote };

// What a program grants, in the shell's permission identifiers: "default" for the default sets
// of all families, "<family>:default" for one family's default set, "<family>:allow-<command>"
// for one command (dashes for underscores).
struct Grant {
  std::vector<std::string> windows; // window labels; matched exactly
  PageKind pages = PageKind::BuiltIn;
  std::vector<std::string> permissions;
};

struct PermissionEntry {
  PageKind pages = PageKind::BuiltIn;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  friend bool operator==(const PermissionEntry&, const PermissionEntry&) = default;
};

// The resolved permission data the shell checks each built-in call against.
struct Permissions {
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> allowed; // full name -> entries
  std::map<std::string, std::vector<PermissionEntry>, std::less<>> denied;
  // When true the program's own commands would be checked too; this shell never sets it.
  bool check_program_commands = false;
  std::span<const CommandFamily> families; // the standard data the grants were resolved from
};

// Resolves `grants` against the shell's standard data. On an unknown identifier returns nothing
// and sets `error` to a text naming it.
std::optional<Permissions> resolve_grants(std::span<const Grant> grants, std::string& error);

// True when the built-in command `full_name` may run for a call from the window labelled
// `window` on a page of kind `page`.
bool is_allowed(const Permissions& permissions, std::string_view full_name, std::string_view window,
                PageKind page);

// Where a page's call goes: a built-in command that may run, a built-in command that is refused,
// or anything else, which goes to the program's command handler unchecked (the handler's
// dispatcher answers names it does not know with "Command {} not found").
enum class Route { Builtin, Refused, Program };
Route route_call(const Permissions& permissions, std::string_view command, std::string_view window,
                 PageKind page);

// The rejection text of a refused built-in call.
std::string not_allowed_text(std::string_view full_name);

} // namespace vshell
