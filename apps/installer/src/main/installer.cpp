/*
 * Looks up the app's shared Installer and rejects the call with the missing-state text when there
 * is none; callers return on null.
 */
#include "installer.h"

namespace vorly_installer {

std::shared_ptr<Installer> managed_installer(vshell::Invoke& call) {
  std::shared_ptr<Installer> installer = call.webview.app.state<Installer>();
  if (!installer) call.reply.reject_text(vshell::missing_state_text("state", call.command));
  return installer;
}

} // namespace vorly_installer
