#include "common/progress.h"
#include "tasks.h"

namespace vorly_installer {

void install_task(vshell::AppHandle app, std::optional<Release>, CancelFlag, bool) {
  if (auto installer = app.state<Installer>()) installer->installing.exchange(false);
  emit_progress(app, InstallProgress::failed("install is being written"));
}

} // namespace vorly_installer
