/*
 * Starts the io_context's worker threads and the blocking pool, and winds both down in the
 * destructor.
 */
#include "app/runtime/task_runtime.h"

#include <algorithm>

#include "app/runtime/blocking.h"

namespace kelvo::app::runtime {

namespace {

unsigned processors() {
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

TaskRuntime::TaskRuntime(unsigned workers, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)),
      blocking_(blocking_threads ? blocking_threads : std::max(4u, processors())) {
    // Set before the workers start, so no handler they run can find the pool missing.
    asio::use_service<BlockingPoolService>(static_cast<asio::execution_context&>(io_)).pool = &blocking_;
    unsigned count = workers ? workers : processors();
    workers_.reserve(count);
    for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { io_.run(); });
}

TaskRuntime::~TaskRuntime() {
    // Tasks still queued are dropped with their calls, as at process end.
    work_.reset();
    // Without the stop, pending timers or listeners could keep run() going and the joins waiting.
    io_.stop();
    for (auto& worker : workers_) worker.join();
    blocking_.stop();
    blocking_.join();
}

}  // namespace kelvo::app::runtime
