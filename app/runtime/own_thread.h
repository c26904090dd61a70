#pragma once
// Work that may block for long (bind retries, a slow server) runs on a thread
// of its own so it never holds a runtime worker; the waiting coroutine resumes
// on its own executor with the result.

#include <thread>
#include <utility>

#include <asio.hpp>

namespace kelvo::app::runtime {

template <class T, class F>
asio::awaitable<T> on_own_thread(F work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [work = std::move(work)](auto handler) mutable {
            std::thread([work = std::move(work), handler = std::move(handler)]() mutable {
                T result = work();
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                    std::move(handler)(std::move(result));
                });
            }).detach();
        },
        asio::use_awaitable);
}

}  // namespace kelvo::app::runtime
