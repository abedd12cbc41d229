/*
 * Hashes a buffer that keeps growing, up to the size the receiver last reported, either on a
 * worker thread woken through a condition variable or, when no thread could be started, directly
 * inside received. finish and the destructor set ending_ and join, so the worker hashes everything
 * already reported before it stops.
 */
#include "archive_hasher.h"

#include <system_error>

namespace vorly_installer {

ArchiveHasher::ArchiveHasher(const char* bytes) : bytes_(bytes) {
  try {
    thread_.emplace([this] { run(); });
  } catch (const std::system_error&) {
    // Hash in the caller instead.
  }
}

ArchiveHasher::~ArchiveHasher() {
  if (!thread_) return;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  more_.notify_one();
  thread_->join();
}

void ArchiveHasher::received(std::size_t size) {
  if (!thread_) {
    hasher_.update(std::string_view(bytes_ + hashed_, size - hashed_));
    hashed_ = size;
    return;
  }
  {
    std::lock_guard lock(mutex_);
    size_ = size;
  }
  more_.notify_one();
}

void ArchiveHasher::run() {
  for (;;) {
    std::size_t upto;
    {
      std::unique_lock lock(mutex_);
      more_.wait(lock, [&] { return size_ > hashed_ || ending_; });
      // The wait only ends with nothing new when ending_ is set, so all reported bytes have been
      // hashed before the thread returns.
      if (size_ == hashed_) return;
      upto = size_;
    }
    hasher_.update(std::string_view(bytes_ + hashed_, upto - hashed_));
    hashed_ = upto;
  }
}

DataHash ArchiveHasher::finish() {
  if (thread_) {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    more_.notify_one();
    thread_->join();
    thread_.reset();
  }
  return hasher_.finish();
}

} // namespace vorly_installer
