// The shell's built-in commands as the window backend runs them. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vshell/app.h"

namespace vshell::gtk {

struct NativeWindow;

// True when `command` (a full name) has an implementation here.
bool implements_builtin(std::string_view command);

// Runs the built-in command `command` (already allowed) for a call from `window`.
void run_builtin(NativeWindow& window, const std::string& command, const nlohmann::json& args,
                 const Reply& reply);

} // namespace vshell::gtk
