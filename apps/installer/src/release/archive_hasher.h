// Hashes the archive on a thread of its own while it is still being received, so that the
// signature check need not read it again and the hashing does not slow the receiving.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "release/signature.h"

namespace vorly_installer {

class ArchiveHasher {
public:
  // `bytes` is where the archive is received; it must not move while the hasher runs (the buffer
  // is reserved for the announced size). Without a thread of its own it hashes in the caller.
  explicit ArchiveHasher(const char* bytes);
  ArchiveHasher(const ArchiveHasher&) = delete;
  ArchiveHasher& operator=(const ArchiveHasher&) = delete;
  ~ArchiveHasher();

  // The first `size` bytes are received and will not change any more.
  void received(std::size_t size);
  // The hash of everything received; waits for the thread to catch up.
  DataHash finish();

private:
  void run();

  const char* bytes_;
  DataHasher hasher_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::size_t size_ = 0;   // guarded by mutex_
  bool ending_ = false;    // guarded by mutex_
  std::size_t hashed_ = 0; // the thread's, or the caller's without a thread
  std::optional<std::thread> thread_;
};

} // namespace vorly_installer
