#pragma once
// A job on the runtime's blocking pool that a coroutine waits for without
// holding a worker. A job that never ran (the pool stopped) or that threw
// gives none: callers report it as a failed background task.

#include <exception>
#include <optional>
#include <utility>

#include <asio.hpp>

namespace kelvo::app::runtime {

inline constexpr const char* background_task_failed = "background task failed";

// The job on_blocking posts. It answers its handler exactly once: with the
// result, or with none when it is destroyed without having run. (A class at
// namespace level: clang leaves the members of a class local to a generic
// lambda undefined.)
template <class T, class F, class Handler>
struct BlockingJob {
    F work;
    std::optional<Handler> handler;
    BlockingJob(F w, Handler h) : work(std::move(w)), handler(std::move(h)) {}
    BlockingJob(BlockingJob&& other) noexcept
        : work(std::move(other.work)), handler(std::move(other.handler)) {
        other.handler.reset();
    }
    BlockingJob(const BlockingJob&) = delete;
    ~BlockingJob() {
        if (handler) finish(std::nullopt);
    }
    void finish(std::optional<T> result) {
        Handler h = std::move(*handler);
        handler.reset();
        auto executor = asio::get_associated_executor(h);
        asio::post(executor, [h = std::move(h), result = std::move(result)]() mutable {
            std::move(h)(std::move(result));
        });
    }
    void operator()() {
        std::optional<T> result;
        try {
            result.emplace(work());
        } catch (...) {
            result.reset();
        }
        finish(std::move(result));
    }
};

template <class T, class F>
asio::awaitable<std::optional<T>> on_blocking(asio::thread_pool& pool, F work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(
        [&pool, work = std::move(work)](auto handler) mutable {
            asio::post(pool, BlockingJob<T, F, decltype(handler)>(std::move(work), std::move(handler)));
        },
        asio::use_awaitable);
}

// The runtime registers its blocking pool with its io_context, so a body that
// has only its own executor can still reach the pool.
class BlockingPoolService : public asio::execution_context::service {
  public:
    using key_type = BlockingPoolService;
    static inline asio::execution_context::id id;
    explicit BlockingPoolService(asio::execution_context& context)
        : asio::execution_context::service(context) {}
    asio::thread_pool* pool = nullptr;

  private:
    void shutdown() override {}
};

// As above, on the pool of the runtime that runs the awaiting coroutine; none
// when that runtime has no pool.
template <class T, class F>
asio::awaitable<std::optional<T>> on_blocking(F work) {
    auto executor = co_await asio::this_coro::executor;
    auto& context = asio::query(executor, asio::execution::context);
    asio::thread_pool* pool = asio::use_service<BlockingPoolService>(context).pool;
    if (!pool) co_return std::nullopt;
    co_return co_await on_blocking<T>(*pool, std::move(work));
}

}  // namespace kelvo::app::runtime
