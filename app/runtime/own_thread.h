#pragma once
// Work that may block for long (bind retries, a slow server) runs on a thread
// of its own so it never holds a runtime worker; the waiting coroutine resumes
// on its own executor with the result.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <asio.hpp>

#include "app/runtime/context_gate.h"

namespace kelvo::app::runtime {

template <class T, class F>
asio::awaitable<T> on_own_thread(F work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [work = std::move(work)](auto handler) mutable {
            ContextGate gate(asio::get_associated_executor(handler));
            std::thread([work = std::move(work), handler = std::move(handler),
                         gate = std::move(gate)]() mutable {
                gate.complete(std::move(handler), work());
            }).detach();
        },
        asio::use_awaitable);
}

// Runs work on a thread of its own and waits for it at most `limit`, so the
// limit holds even while the work waits inside a library. Nothing when the
// limit passed: the work then finishes on its thread and its result is dropped.
template <class T, class F>
std::optional<T> run_within(std::chrono::milliseconds limit, F work) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    std::thread([work = std::move(work), promise]() mutable { promise->set_value(work()); }).detach();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace kelvo::app::runtime
