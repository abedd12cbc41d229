#include "tasks.h"

namespace vorly_installer {

void release_info_task(vshell::Invoke call) {
  call.reply.reject_text("release lookup is being written");
}

} // namespace vorly_installer
