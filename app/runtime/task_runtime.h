#pragma once
// The task runtime: an io_context run by one worker thread per processor for
// asynchronous commands, timers and listeners, and a separate pool for work
// that blocks (file walks, tar packing, process waits, key derivation).

#include <functional>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace kelvo::app::runtime {

class TaskRuntime {
  public:
    // `workers` 0 means one per processor.
    explicit TaskRuntime(unsigned workers = 0, unsigned blocking_threads = 0);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    asio::io_context& io() { return io_; }
    asio::thread_pool& blocking() { return blocking_; }

    // Starts a detached task; nothing waits for it.
    template <class F>
    void spawn(F&& task) {
        asio::post(io_, std::forward<F>(task));
    }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

}  // namespace kelvo::app::runtime
