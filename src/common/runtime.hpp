#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

namespace kr {

// The task runtime: a fixed set of worker threads owned by the application.
// Coroutines (status checks, the monitor loop) run here, never on the GTK
// thread. shutdown() stops the workers and joins them; nothing is detached.
class Runtime {
 public:
  explicit Runtime(unsigned workers = 2) : pool_(workers) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime() { shutdown(); }

  asio::any_io_executor executor() { return pool_.get_executor(); }

  void shutdown() {
    pool_.stop();
    pool_.join();
  }

 private:
  asio::thread_pool pool_;
};

}  // namespace kr
