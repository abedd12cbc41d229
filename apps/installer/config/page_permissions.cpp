#include <stdexcept>

#include "build_context.h"

namespace vorly_installer {

vshell::Permissions page_permissions() {
  // One grant: nothing denied, no scopes. The page uses event listen, window minimize, close and
  // start dragging, and the drag region's maximize toggle; all of them are in it.
  const vshell::Grant grants[] = {{
      {"main"},
      vshell::PageKind::BuiltIn,
      {"default", "window:allow-close", "window:allow-minimize", "window:allow-start-dragging"},
  }};
  std::string error;
  std::optional<vshell::Permissions> permissions = vshell::resolve_grants(grants, error);
  if (!permissions) throw std::runtime_error("the page's permissions cannot be resolved: " + error);
  return std::move(*permissions);
}

} // namespace vorly_installer
