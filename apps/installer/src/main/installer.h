// The one piece of state the page's commands share.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "common/release.h"
#include "common/settings.h"
#include "setup/bundle_swap.h"

namespace vorly_installer {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class Installer {
public:
  // `moves`: how the installation step moves bundles; the harness counts and holds them.
  explicit Installer(Settings settings, FileMoves moves = system_file_moves())
      : settings_(std::move(settings)), moves_(std::move(moves)) {}

  // The program's settings and the step's moves, fixed for the Installer's life, so any thread
  // may read them.
  const Settings& settings() const { return settings_; }
  const FileMoves& file_moves() const { return moves_; }

  // Set by cancel_install, cleared by start_install, read by the install task.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // True while an install task runs; its test-and-set is one exchange.
  std::atomic<bool> installing{false};

  // The release last found by release_info; the lock is held only for the copy or the swap.
  std::optional<Release> cached_release() const {
    std::lock_guard lock(release_mutex_);
    return release_;
  }
  void store_release(Release release) {
    std::lock_guard lock(release_mutex_);
    release_ = std::move(release);
  }

private:
  const Settings settings_;
  const FileMoves moves_;
  mutable std::mutex release_mutex_;
  std::optional<Release> release_;
};

} // namespace vorly_installer
