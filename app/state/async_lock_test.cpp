/*
 * Checks that AsyncLock refuses a second taker, keeps coroutines waiting while it is held and then
 * serves them in the order they asked.
 */
#include "app/state/async_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvo::app::state {
namespace {

TEST(AsyncLock, WaitersRunOneAtATimeInTheOrderTheyAsked) {
    asio::io_context io;
    AsyncLock lock;
    std::vector<std::string> steps;
    // Taken before the workers start, so both have to queue.
    auto held = lock.try_acquire();
    ASSERT_TRUE(held.owns());
    EXPECT_FALSE(lock.try_acquire().owns());

    auto worker = [&](std::string name) -> asio::awaitable<void> {
        auto guard = co_await lock.acquire();
        steps.push_back(name + " in");
        // Give the other waiter every chance to run while this one holds the lock.
        co_await asio::post(io, asio::use_awaitable);
        steps.push_back(name + " out");
    };
    asio::co_spawn(io, worker("a"), asio::detached);
    asio::co_spawn(io, worker("b"), asio::detached);
    io.run_for(std::chrono::milliseconds(50));
    // A run that ends for lack of work leaves the context stopped, and it would not run again
    // without this.
    io.restart();
    EXPECT_TRUE(steps.empty());

    held.reset();
    io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(steps, (std::vector<std::string>{"a in", "a out", "b in", "b out"}));
    EXPECT_TRUE(lock.try_acquire().owns());
}

}  // namespace
}  // namespace kelvo::app::state
