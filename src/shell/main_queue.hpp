#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kr::shell {

// Hands work from any thread to the GTK thread, the one that runs the
// default main context. Work runs only there and only while that thread
// runs its loop: once the loop has ended, the default context is free, and
// running the work at once (as g_main_context_invoke() would) could put it
// on a runtime worker, where WebKit must never be touched. Such work stays
// queued and close() destroys it unrun on the GTK thread, before the window
// whose objects it refers to is gone.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  using Work = std::move_only_function<void()>;

  // Called on the GTK thread.
  static std::shared_ptr<MainQueue> create();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  ~MainQueue();

  // Any thread. Runs `work` on the GTK thread: at once when called there
  // while its loop runs, else from the loop, in the order of the posts.
  // After close() the work is never run and is destroyed with the queue.
  void post(Work work) noexcept;

  // GTK thread, after its loop has ended: destroys every pending work unrun.
  void close() noexcept;

 private:
  MainQueue() = default;
  static gboolean run_pending(gpointer data) noexcept;
  bool on_gtk_thread_in_loop() const;

  const std::thread::id gtk_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::deque<Work> pending_;
  GSource* source_ = nullptr;              // attached while work waits for the loop
  std::shared_ptr<MainQueue> keep_alive_;  // held while source_ is attached
  bool closed_ = false;
};

}  // namespace kr::shell
