// Every built-in command of the shell, once: its family, its name, and whether its family's
// default set holds it. A default set holds what a page may do without harm: read-only
// questions, events, and the maximize toggle of the drag region, which only acts on a window
// that may be resized and maximized; everything else runs only where it is granted by name.
//
// Two readers derive what they need from this one list: window_permissions.cpp the families and
// their default sets, and the GTK backend's builtins.cpp its handlers, one function named
// <family>_<command> for each entry, so no command is listed without an implementation. A reader
// defines X(family, command, access) and expands VSHELL_BUILTIN_COMMANDS(X). No GTK in here.
#pragma once

#include <iterator>
#include <string_view>

#define VSHELL_BUILTIN_COMMANDS(X)                                                                 \
  X(app, name, Default)                                                                            \
  X(app, version, Default)                                                                         \
  X(app, identifier, Default)                                                                      \
  X(app, exit, Granted)                                                                            \
  X(event, listen, Default)                                                                        \
  X(event, unlisten, Default)                                                                      \
  X(event, emit, Default)                                                                          \
  X(event, emit_to, Default)                                                                       \
  X(window, title, Default)                                                                        \
  X(window, inner_size, Default)                                                                   \
  X(window, is_maximized, Default)                                                                 \
  X(window, is_minimized, Default)                                                                 \
  X(window, is_resizable, Default)                                                                 \
  X(window, internal_toggle_maximize, Default)                                                     \
  X(window, close, Granted)                                                                        \
  X(window, minimize, Granted)                                                                     \
  X(window, start_dragging, Granted)                                                               \
  X(window, maximize, Granted)                                                                     \
  X(window, unmaximize, Granted)                                                                   \
  X(window, toggle_maximize, Granted)                                                              \
  X(window, set_title, Granted)                                                                    \
  X(window, set_size, Granted)                                                                     \
  X(window, show, Granted)                                                                         \
  X(window, hide, Granted)

namespace vshell {

// Default: in the family's default set. Granted: only where a grant names the command.
enum class BuiltinAccess { Default, Granted };

struct BuiltinCommand {
  std::string_view family;
  std::string_view command;
  BuiltinAccess access;
};

// The list above as data, in its order.
inline constexpr BuiltinCommand BUILTIN_COMMANDS[] = {
#define VSHELL_BUILTIN_ROW(family, command, access) {#family, #command, BuiltinAccess::access},
    VSHELL_BUILTIN_COMMANDS(VSHELL_BUILTIN_ROW)
#undef VSHELL_BUILTIN_ROW
};

} // namespace vshell
