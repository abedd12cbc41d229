// The one event the program sends its page, "install-progress", and its payload.
#pragma once

#include <string>

#include "common/progress.h"
#include "vshell/app.h"

namespace vorly_installer {

inline constexpr const char* PROGRESS_EVENT = "install-progress";

// The payload as compact JSON text, e.g. {"step":"download","received":0,"total":null}.
std::string progress_payload(const InstallProgress& progress);

// Sends one event to the page; callable from any thread. Returns false when it was not delivered;
// callers go on either way.
bool emit_progress(const vshell::AppHandle& app, const InstallProgress& progress);

// A sink that sends every step to the page of `app`.
ProgressSink progress_to_page(vshell::AppHandle app);

} // namespace vorly_installer
