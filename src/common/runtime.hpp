#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace kr {

namespace detail {

// A task's wait for work that another thread finishes (the statistics
// writer's answer). The task is resumed through its own executor, never on
// the other thread; the answer is dropped once the runtime has abandoned the
// task.
class OutsideWait {
 public:
  virtual ~OutsideWait() = default;
  virtual void abandon() noexcept = 0;
};

template <class T>
class OutsideWaitFor : public OutsideWait {
 public:
  template <class Handler>
  explicit OutsideWaitFor(Handler handler)
      : resume_([handler = std::move(handler)](T value) mutable {
          const auto executor = asio::get_associated_executor(handler);
          asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
            std::move(handler)(std::move(value));
          });
        }) {}

  // Posting under the lock: until abandon() has run, the runtime is alive.
  void complete(T value) {
    std::scoped_lock lock(mutex_);
    if (!resume_) return;
    auto resume = std::exchange(resume_, nullptr);
    resume(std::move(value));
  }

  void abandon() noexcept override {
    std::move_only_function<void(T)> gone;
    std::scoped_lock lock(mutex_);
    gone = std::exchange(resume_, nullptr);
    // The task goes with `gone`, after the lock is released.
  }

 private:
  std::mutex mutex_;
  std::move_only_function<void(T)> resume_;
};

// The runtime's record of its tasks' outside waits. A waiting task is held
// by the other thread, not by the runtime; at shutdown this service drops it
// with the runtime's other tasks, as Asio drops its own pending operations,
// so that the task's timers and channels never outlive the runtime.
class OutsideWaits : public asio::execution_context::service {
 public:
  using key_type = OutsideWaits;
  inline static asio::execution_context::id id;

  explicit OutsideWaits(asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<OutsideWait>& wait) {
    std::scoped_lock lock(mutex_);
    std::erase_if(waits_, [](const auto& held) { return held.expired(); });
    waits_.push_back(wait);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<OutsideWait>> waits;
    {
      std::scoped_lock lock(mutex_);
      waits = std::exchange(waits_, {});
    }
    for (const auto& held : waits)
      if (auto wait = held.lock()) wait->abandon();
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<OutsideWait>> waits_;
};

}  // namespace detail

// Hands a task's wait to another thread: `start` gets a callable (copyable,
// thread-safe, to be called at most once) that delivers the value, and the
// task resumes with it on its own executor. The task holds no thread
// meanwhile.
template <class T, class Start>
asio::awaitable<T> await_outside(Start start) {
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [start = std::move(start)](auto handler) mutable {
        auto& context =
            asio::query(asio::get_associated_executor(handler), asio::execution::context);
        auto wait = std::make_shared<detail::OutsideWaitFor<T>>(std::move(handler));
        asio::use_service<detail::OutsideWaits>(context).add(wait);
        start([wait](T value) { wait->complete(std::move(value)); });
      },
      asio::use_awaitable);
}

// The task runtime: a fixed set of worker threads owned by the application.
// Coroutines (status checks, the monitor loop) run here, never on the GTK
// thread. shutdown() stops the workers, joins them and then destroys every
// task still queued or waiting, on the calling thread; nothing is detached.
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
  //
  // `settle` runs once the workers have ended and before the queued work is
  // destroyed: it waits for the threads outside the runtime (the statistics
  // writer) that may still hand it work, which must not race that destruction.
  void shutdown(const std::function<void()>& settle = {}) {
    pool_.stop();
    pool_.join();
    if (settle) settle();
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
