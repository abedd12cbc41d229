// The page origin's URL scheme. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace vshell {
struct WindowRuntime;
}

namespace vshell::gtk {

// Answers the web view's requests for the page origin from the built-in assets.
void register_page_scheme(WindowRuntime& runtime, WebKitWebContext* context);

} // namespace vshell::gtk
