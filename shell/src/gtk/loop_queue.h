// Hands work from any thread to the GTK main loop, which runs it in the order it was handed over.
// One idle callback drains the whole queue, so ordering does not depend on how GLib orders its
// sources. Once closed (after the loop has ended) nothing more is accepted: GLib would otherwise
// run such work on the posting thread or never.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vshell::gtk {

class LoopQueue {
public:
  LoopQueue() : main_thread_(std::this_thread::get_id()) {}
  LoopQueue(const LoopQueue&) = delete;
  LoopQueue& operator=(const LoopQueue&) = delete;

  // Any thread. False (and `task` dropped on the calling thread) once the queue is closed.
  bool post(std::function<void()> task);

  // Main thread, after the loop has ended: drops what is still queued and accepts nothing more.
  void close();

  // Any thread.
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // True on the thread that created the queue, the one that runs the loop.
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

private:
  static gboolean drain(gpointer self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  guint source_ = 0; // the pending idle callback, 0 when none
  bool closed_ = false;
  const std::thread::id main_thread_;
};

} // namespace vshell::gtk
