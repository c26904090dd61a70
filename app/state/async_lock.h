#pragma once
// A lock that a coroutine waits for without holding a thread: the waiter is
// resumed on its own executor when the holder lets go. Holders are served in
// the order they asked.

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <asio.hpp>

#include "core/error/invariant.h"

namespace kelvo::app::state {

class AsyncLock {
  public:
    // Held while it lives; releasing hands the lock to the next waiter.
    class Guard {
      public:
        Guard() = default;
        explicit Guard(AsyncLock* lock) : lock_(lock) {}
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                reset();
                lock_ = std::exchange(other.lock_, nullptr);
            }
            return *this;
        }
        ~Guard() { reset(); }
        void reset() {
            if (auto* lock = std::exchange(lock_, nullptr)) lock->release();
        }
        bool owns() const { return lock_ != nullptr; }

      private:
        AsyncLock* lock_ = nullptr;
    };

    asio::awaitable<Guard> acquire();

    // Takes the lock at once when it is free.
    Guard try_acquire() {
        std::lock_guard lock(mutex_);
        if (held_) return {};
        held_ = true;
        return Guard(this);
    }

  private:
    template <class Token>
    auto async_acquire(Token&& token) {
        return asio::async_initiate<Token, void()>(
            [this](auto handler) {
                auto resume = [h = std::move(handler)]() mutable {
                    auto executor = asio::get_associated_executor(h);
                    asio::post(executor, std::move(h));
                };
                std::unique_lock lock(mutex_);
                if (!held_) {
                    held_ = true;
                    lock.unlock();
                    resume();
                    return;
                }
                waiters_.emplace_back(std::move(resume));
            },
            token);
    }

    void release() {
        std::unique_lock lock(mutex_);
        KELVO_INVARIANT(held_, "only the lock's holder releases it");
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        // Ownership passes straight to the next waiter: the lock never looks free.
        auto next = std::move(waiters_.front());
        waiters_.pop_front();
        lock.unlock();
        next();
    }

    std::mutex mutex_;
    bool held_ = false;
    std::deque<std::move_only_function<void()>> waiters_;
};

inline asio::awaitable<AsyncLock::Guard> AsyncLock::acquire() {
    co_await async_acquire(asio::use_awaitable);
    co_return Guard(this);
}

}  // namespace kelvo::app::state
