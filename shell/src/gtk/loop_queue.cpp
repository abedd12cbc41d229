#include "loop_queue.h"

#include "contained.h"

namespace vshell::gtk {

bool LoopQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (source_ == 0) source_ = g_idle_add(&LoopQueue::drain, this);
  return true;
}

gboolean LoopQueue::drain(gpointer data) {
  auto* self = static_cast<LoopQueue*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->tasks_);
    self->source_ = 0;
  }
  // Work posted while this batch runs goes to a new idle callback, after this one.
  for (auto& task : batch) {
    contained(task);
    task = nullptr; // release what the task held here, on the main thread
  }
  return G_SOURCE_REMOVE;
}

void LoopQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    dropped.swap(tasks_);
  }
}

} // namespace vshell::gtk
