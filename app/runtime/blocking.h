#pragma once
// CPU-heavy or blocking work (key generation and decoding, file reads) runs
// on the runtime's blocking pool; the waiting coroutine resumes on its own
// executor with the result, or with the text of the exception that ended the
// work abnormally. Not a coroutine itself: g++ 12 mishandles lambdas built
// inside coroutine frames, so callers build the work outside and hand it in.

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include <asio.hpp>

namespace kelvo::app::runtime {

template <class T, class F>
asio::awaitable<std::expected<T, std::string>> on_blocking_pool(asio::thread_pool& pool, F work) {
    using Outcome = std::expected<T, std::string>;
    return asio::async_initiate<decltype(asio::use_awaitable), void(Outcome)>(
        [&pool, work = std::move(work)](auto handler) mutable {
            asio::post(pool, [work = std::move(work), handler = std::move(handler)]() mutable {
                Outcome outcome = [&]() -> Outcome {
                    try {
                        return work();
                    } catch (const std::exception& failure) {
                        return std::unexpected(std::string(failure.what()));
                    } catch (...) {
                        return std::unexpected(std::string("the work ended abnormally"));
                    }
                }();
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                    std::move(handler)(std::move(outcome));
                });
            });
        },
        asio::use_awaitable);
}

}  // namespace kelvo::app::runtime
