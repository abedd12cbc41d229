/*
 * Turns an InstallProgress into the compact JSON the page reads and sends it as the
 * install-progress event, either directly or through a sink that keeps its own app handle.
 */
#include "progress_events.h"

#include "common/json_text.h"

namespace vorly_installer {
namespace {
const char* step_name(InstallProgress::Step step) {
  switch (step) {
  case InstallProgress::Step::Download: return "download";
  case InstallProgress::Step::Check: return "check";
  case InstallProgress::Step::Closing: return "closing";
  case InstallProgress::Step::Install: return "install";
  case InstallProgress::Step::Done: return "done";
  case InstallProgress::Step::Cancelled: return "cancelled";
  case InstallProgress::Step::Failed: return "failed";
  }
  // Reached only for a value that is none of the enumerators.
  return "";
}
} // namespace

std::string progress_payload(const InstallProgress& progress) {
  std::string out = R"({"step":")";
  out += step_name(progress.step);
  out += '"';
  // Only download carries received and total, and only failed carries message; every other step is
  // just its name, e.g. {"step":"done"}.
  if (progress.step == InstallProgress::Step::Download) {
    out += ",\"received\":";
    append_json_number(out, progress.received);
    out += ",\"total\":";
    append_json_number(out, progress.total);
  } else if (progress.step == InstallProgress::Step::Failed) {
    out += ",\"message\":";
    append_json_string(out, progress.message);
  }
  out += '}';
  return out;
}

bool emit_progress(const vshell::AppHandle& app, const InstallProgress& progress) {
  return app.emit(PROGRESS_EVENT, progress_payload(progress));
}

ProgressSink progress_to_page(vshell::AppHandle app) {
  // The handle is captured by value, so the sink can still be called after the caller's handle is
  // gone.
  return [app = std::move(app)](const InstallProgress& progress) { emit_progress(app, progress); };
}

} // namespace vorly_installer
