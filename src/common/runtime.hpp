#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

namespace kr {

// The task runtime: a fixed set of worker threads owned by the application.
// Coroutines (status checks, the monitor loop) run here, never on the GTK
// thread. shutdown() stops the workers, joins them and then destroys every
// task still queued, on the calling thread; nothing is detached.
class Runtime {
 public:
  explicit Runtime(unsigned workers = 2) : pool_(workers) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() { shutdown(); }

  asio::any_io_executor executor() { return pool_.get_executor(); }

  // After this no task runs again, and those that never will are gone: a
  // task destroyed unrun answers its caller here, on the thread that shuts
  // down (the GTK thread), not later from the runtime's destructor. Work
  // handed to the runtime afterwards is destroyed unrun with the runtime.
  void shutdown() {
    pool_.stop();
    pool_.join();
    pool_.shutdown();
  }

 private:
  // Asio's thread pool keeps the shutdown of its services (which ends the
  // transfer threads and destroys queued tasks) for its destructor.
  struct Pool : asio::thread_pool {
    using asio::execution_context::shutdown;
    using asio::thread_pool::thread_pool;
  };
  Pool pool_;
};

}  // namespace kr
