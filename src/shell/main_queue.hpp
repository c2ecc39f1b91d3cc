#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kr::shell {

// The one way onto the GTK thread, the one that runs the default main
// context: work posted from any thread (that one included) runs there on a
// later turn of its loop, in the order of the posts. Never at once, also
// when posted on the GTK thread: what a command tells reaches the page
// behind its answer, whichever thread answers. Once the loop has ended,
// work stays queued and close() destroys it unrun on the GTK thread, before
// the window whose objects it refers to is gone.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  using Work = std::move_only_function<void()>;

  // Called on the GTK thread.
  static std::shared_ptr<MainQueue> create();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  ~MainQueue();

  // Any thread. After close() the work is never run and is destroyed with
  // the queue.
  void post(Work work) noexcept;

  // GTK thread, after its loop has ended: destroys every pending work unrun.
  void close() noexcept;

 private:
  MainQueue() = default;
  static gboolean run_pending(gpointer data) noexcept;
  std::mutex mutex_;
  std::deque<Work> pending_;
  GSource* source_ = nullptr;              // attached while work waits for the loop
  std::shared_ptr<MainQueue> keep_alive_;  // held while source_ is attached
  bool closed_ = false;
};

}  // namespace kr::shell
