#pragma once
// Work for the blocking pool (file walks, process waits, key decoding),
// awaited without holding a runtime worker. The pool is found through the
// awaiting coroutine's own io_context, where the runtime registers it.

#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <asio.hpp>

namespace kelvo::app::runtime {

// Holds the runtime's blocking pool inside its io_context.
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

// The work's result, or the runtime's description of why the work did not
// complete (it threw, or the runtime has no pool).
template <class T>
using Completed = std::expected<T, std::string>;

// The work must be built before the coroutine awaits it: g++ 12 mishandles
// lambdas that capture coroutine locals by move.
template <class T, class F>
auto on_blocking_pool(F work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Completed<T>)>(
        [work = std::move(work)](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            auto& context = asio::query(executor, asio::execution::context);
            asio::thread_pool* pool = asio::use_service<BlockingPoolService>(context).pool;
            auto finish = [handler = std::move(handler)](Completed<T> result) mutable {
                auto resume = asio::get_associated_executor(handler);
                asio::post(resume, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            };
            if (!pool) {
                finish(std::unexpected(std::string("the task runtime has no blocking pool")));
                return;
            }
            asio::post(*pool, [work = std::move(work), finish = std::move(finish)]() mutable {
                std::optional<Completed<T>> result;
                try {
                    result.emplace(work());
                } catch (const std::exception& error) {
                    result.emplace(
                        std::unexpected(std::string("the background task failed: ") + error.what()));
                } catch (...) {
                    result.emplace(std::unexpected(std::string("the background task failed")));
                }
                finish(std::move(*result));
            });
        },
        asio::use_awaitable);
}

}  // namespace kelvo::app::runtime
