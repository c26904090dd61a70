#pragma once
// Work that may block for long (bind retries, a slow server) runs on a thread
// of its own so it never holds a runtime worker; the waiting coroutine resumes
// on its own executor with the result.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "app/runtime/context_gate.h"

namespace kelvo::app::runtime {

// Holds what must outlive everything, reachable until the process ends.
inline void keep_until_exit(void* kept) {
    static std::mutex mutex;
    static auto* all = new std::vector<void*>();
    std::lock_guard lock(mutex);
    all->push_back(kept);
}

template <class T, class F>
asio::awaitable<T> on_own_thread(F work) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [work = std::move(work)](auto handler) mutable {
            auto executor = asio::get_associated_executor(handler);
            ContextGate gate(executor);
            std::thread([work = std::move(work), handler = std::move(handler), executor,
                         gate = std::move(gate)]() mutable {
                T result = work();
                gate.with_lock([&](bool open) {
                    // Ends within the lock: the last copy of a strand
                    // touches its context as it ends.
                    auto target = std::move(executor);
                    if (!open) {
                        // The context is gone, and with it what the handler
                        // would resume: both are left as they are, never run
                        // nor destroyed, as at process end.
                        keep_until_exit(new std::pair(std::move(handler), std::move(target)));
                        return;
                    }
                    asio::post(target, [handler = std::move(handler), result = std::move(result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                });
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
