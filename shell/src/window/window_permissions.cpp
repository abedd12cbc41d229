/*
 * Turns the built-in command table into per-family command lists, and a program's grants into a
 * map from full command names ("shell:" + family + "|" + command) to the page kinds and windows
 * allowed to call them. A function-local static builds the families once, on first use, and every
 * other function reads spans into it. resolve_grants expands "default", "family:default" and
 * "family:allow-x" identifiers, and stops at the first identifier it cannot place. route_call
 * sends names outside the built-in set to the program, and checks built-in names against denied
 * entries before allowed ones.
 */
#include "vshell/window_permissions.h"

#include <algorithm>
#include <vector>

#include "builtin_commands.h"

namespace vshell {
namespace {

// The families of the built-in command list, in the order it first names them, each with its
// commands and its default set in list order. Built once; never moved, so the spans stay valid.
class Families {
public:
  // Each row joins the family already seen with the same name, or starts a new one at the end.
  // Family order therefore follows first appearance, and commands keep table order.
  Families() {
    for (const BuiltinCommand& row : BUILTIN_COMMANDS) {
      auto found = std::find_if(lists_.begin(), lists_.end(),
                                [&](const Lists& lists) { return lists.family == row.family; });
      Lists& lists =
          found != lists_.end() ? *found : lists_.emplace_back(Lists{row.family, {}, {}});
      lists.commands.push_back(row.command);
      if (row.access == BuiltinAccess::Default) lists.default_set.push_back(row.command);
    }
    // Spans are taken only after lists_ has stopped growing. Taken inside the first loop, they
    // could point at storage that a later emplace_back moves.
    for (const Lists& lists : lists_)
      families_.push_back(CommandFamily{lists.family, lists.commands, lists.default_set});
  }
  // Copying is deleted because a copy's families_ would still span the original's vectors.
  Families(const Families&) = delete;
  Families& operator=(const Families&) = delete;

  std::span<const CommandFamily> all() const { return families_; }

private:
  struct Lists {
    std::string_view family;
    std::vector<std::string_view> commands;
    std::vector<std::string_view> default_set;
  };
  std::vector<Lists> lists_;
  std::vector<CommandFamily> families_;
};

// The static is built on the first call and lives until the program ends, so the spans returned
// here and kept in Permissions stay valid.
std::span<const CommandFamily> families() {
  static const Families derived;
  return derived.all();
}

constexpr std::string_view PREFIX = "shell:";

// This is a linear search by name. An unknown family gives nullptr, which callers treat as a name
// that is not built in, or as an unknown permission.
const CommandFamily* find_family(std::string_view name) {
  for (const CommandFamily& family : families())
    if (family.name == name) return &family;
  return nullptr;
}

bool contains(std::span<const std::string_view> list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// "allow-start-dragging" -> "start_dragging".
std::string command_of_permission(std::string_view permission) {
  std::string command(permission);
  std::replace(command.begin(), command.end(), '-', '_');
  return command;
}

} // namespace

std::span<const CommandFamily> builtin_families() { return families(); }

// Example: ("window", "set_size") gives "shell:window|set_size". is_builtin_command and
// not_allowed_text split this form at the first '|' after the prefix.
std::string builtin_command_name(std::string_view family, std::string_view command) {
  return std::string(PREFIX) + std::string(family) + "|" + std::string(command);
}

// For "shell:window|set_size" the family is "window" and the command is "set_size", and the result
// is true only if both are in the table. A second '|' stays in the command part, so such a name
// matches no command.
bool is_builtin_command(std::string_view full_name) {
  if (!full_name.starts_with(PREFIX)) return false;
  full_name.remove_prefix(PREFIX.size());
  std::size_t bar = full_name.find('|');
  if (bar == std::string_view::npos) return false;
  const CommandFamily* family = find_family(full_name.substr(0, bar));
  return family && contains(family->commands, full_name.substr(bar + 1));
}

// Each grant's pages and windows become one entry, added under every command its identifiers name.
// An equal entry is not added twice. At the first unknown identifier this sets error and returns
// nullopt, dropping whatever was gathered so far.
std::optional<Permissions> resolve_grants(std::span<const Grant> grants, std::string& error) {
  Permissions permissions;
  permissions.families = families();
  for (const Grant& grant : grants) {
    PermissionEntry entry{grant.pages, grant.windows, {}};
    auto allow = [&](std::string_view family, std::string_view command) {
      auto& entries = permissions.allowed[builtin_command_name(family, command)];
      if (std::find(entries.begin(), entries.end(), entry) == entries.end())
        entries.push_back(entry);
    };
    for (const std::string& identifier : grant.permissions) {
      // A bare "default" takes the default set of every family.
      if (identifier == "default") {
        for (const CommandFamily& family : families())
          for (std::string_view command : family.default_set) allow(family.name, command);
        continue;
      }
      // Without a colon the family is null and rest is empty, so the identifier falls through to
      // the error.
      std::size_t colon = identifier.find(':');
      const CommandFamily* family =
          colon == std::string::npos ? nullptr
                                     : find_family(std::string_view(identifier).substr(0, colon));
      std::string_view rest =
          colon == std::string::npos ? "" : std::string_view(identifier).substr(colon + 1);
      if (family && rest == "default") {
        for (std::string_view command : family->default_set) allow(family->name, command);
        continue;
      }
      // Example: "window:allow-start-dragging" has rest "allow-start-dragging", so substr(6) is
      // "start-dragging", which becomes "start_dragging". If the family has no such command,
      // control falls through to the error.
      if (family && rest.starts_with("allow-")) {
        std::string command = command_of_permission(rest.substr(6));
        if (contains(family->commands, command)) {
          allow(family->name, command);
          continue;
        }
      }
      error = "unknown permission `" + identifier + "`";
      return std::nullopt;
    }
  }
  return permissions;
}

// An entry matches only when its page kind equals page and its windows list holds window exactly.
// Any matching denied entry refuses the call. A name with no allowed entries is refused as well.
bool is_allowed(const Permissions& permissions, std::string_view full_name, std::string_view window,
                PageKind page) {
  auto matches = [&](const PermissionEntry& entry) {
    return entry.pages == page &&
           std::find(entry.windows.begin(), entry.windows.end(), window) != entry.windows.end();
  };
  if (auto denied = permissions.denied.find(full_name); denied != permissions.denied.end())
    if (std::any_of(denied->second.begin(), denied->second.end(), matches)) return false;
  auto allowed = permissions.allowed.find(full_name);
  return allowed != permissions.allowed.end() &&
         std::any_of(allowed->second.begin(), allowed->second.end(), matches);
}

// Names outside the built-in set go to the program's handler without a permission check. Built-in
// names are routed to Builtin or Refused according to the permissions.
Route route_call(const Permissions& permissions, std::string_view command, std::string_view window,
                 PageKind page) {
  if (!is_builtin_command(command)) return Route::Program;
  return is_allowed(permissions, command, window, page) ? Route::Builtin : Route::Refused;
}

// Example: "shell:window|set_size" gives "shell:window|set_size not allowed. Permissions
// associated with this command: window:allow-set-size". The min keeps substr from throwing on
// names shorter than the prefix. A name without the prefix or a '|' gets only the first sentence.
std::string not_allowed_text(std::string_view full_name) {
  std::string text = std::string(full_name) + " not allowed";
  std::string_view name = full_name.substr(std::min(full_name.size(), PREFIX.size()));
  std::size_t bar = name.find('|');
  if (full_name.starts_with(PREFIX) && bar != std::string_view::npos) {
    std::string permission(name.substr(bar + 1));
    std::replace(permission.begin(), permission.end(), '_', '-');
    text += ". Permissions associated with this command: " + std::string(name.substr(0, bar)) +
            ":allow-" + permission;
  }
  return text;
}

} // namespace vshell
