#include "shell/main_queue.hpp"

#include <utility>

namespace kr::shell {

std::shared_ptr<MainQueue> MainQueue::create() {
  return std::shared_ptr<MainQueue>(new MainQueue());
}

MainQueue::~MainQueue() {
  close();
}

void MainQueue::post(Work work) noexcept {
  try {
    std::scoped_lock lock(mutex_);
    // After close() the work waits unrun for the queue's end, on the GTK
    // thread: what it holds (WebKit's objects) must not go on this one.
    pending_.push_back(std::move(work));
    if (closed_ || source_ != nullptr) return;
    // While the source waits, the queue keeps itself alive; the source gets
    // only the plain pointer, and everything else is handed over under our
    // own lock (GLib's locks are invisible to the thread sanitizer).
    keep_alive_ = shared_from_this();
    source_ = g_idle_source_new();
    g_source_set_callback(source_, run_pending, this, nullptr);
    g_source_attach(source_, nullptr);
  } catch (...) {
    // Out of memory: the work is lost, like an answer to a page that is gone.
  }
}

gboolean MainQueue::run_pending(gpointer data) noexcept {
  auto& queue = *static_cast<MainQueue*>(data);
  std::shared_ptr<MainQueue> alive;  // the queue outlives the batch
  std::deque<Work> batch;
  {
    std::scoped_lock lock(queue.mutex_);
    batch.swap(queue.pending_);
    g_source_unref(std::exchange(queue.source_, nullptr));
    alive = std::move(queue.keep_alive_);
  }
  for (auto& work : batch) {
    try {
      work();
    } catch (...) {
      // One failed delivery must not keep the others back.
    }
  }
  return G_SOURCE_REMOVE;
}

void MainQueue::close() noexcept {
  std::deque<Work> dropped;
  GSource* source = nullptr;
  std::shared_ptr<MainQueue> alive;  // never the last reference: close()'s caller holds one
  {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    dropped.swap(pending_);
    source = std::exchange(source_, nullptr);
    alive = std::move(keep_alive_);
  }
  if (source != nullptr) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  // `dropped` goes here, on the GTK thread: its work releases what it held.
}

}  // namespace kr::shell
