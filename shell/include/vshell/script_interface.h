// The shell's script interface: the object through which the page calls the shell, put on the
// page's global object at document start. The program names it, so that its page looks it up
// by a name of the program's own.
#pragma once

#include <string>
#include <string_view>

namespace vshell {

struct ScriptNames {
  // The global property that holds the interface object (see window_bridge.h).
  std::string interface_object = "__VSHELL__";
  // The global function through which the shell hands events to the page. The shell writes it
  // into scripts as it is, so it must be a script identifier (ASCII letters, digits, "_" and
  // "$", not beginning with a digit); events are not delivered under any other name.
  std::string deliver_function = "__VSHELL_DELIVER__";
};

// The shell's own script: a function expression that the shell calls with the per-run key, the
// interface object's name and the deliver function's name, and that puts both on the page.
std::string_view global_script_interface();

} // namespace vshell
