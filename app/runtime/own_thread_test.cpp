#include "app/runtime/own_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace kelvo::app::runtime {
namespace {

using namespace std::chrono_literals;

// A result that says when the thread that made it is done with it.
struct Done {
    std::shared_ptr<std::promise<void>> ended;
    explicit Done(std::shared_ptr<std::promise<void>> e) : ended(std::move(e)) {}
    Done(Done&&) = default;
    ~Done() {
        if (ended) ended->set_value();
    }
};

TEST(OnOwnThread, TheResultResumesTheCoroutineOnItsContext) {
    asio::io_context io;
    std::thread::id ran_on, resumed_on;
    int got = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            got = co_await on_own_thread<int>([&] {
                ran_on = std::this_thread::get_id();
                return 42;
            });
            resumed_on = std::this_thread::get_id();
        },
        asio::detached);
    io.run();
    EXPECT_EQ(got, 42);
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_EQ(resumed_on, std::this_thread::get_id());
}

// The context goes while the work still runs, as when the application closes
// during a slow command: the finished work must not reach into it.
TEST(OnOwnThread, WorkThatOutlivesItsContextLeavesTheContextAlone) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> started;
    auto ended = std::make_shared<std::promise<void>>();
    auto thread_done = ended->get_future();
    bool resumed = false;
    {
        asio::io_context io;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await on_own_thread<Done>([&started, released, ended] {
                    started.set_value();
                    released.wait();
                    return Done(ended);
                });
                resumed = true;
            },
            asio::detached);
        io.run_one();
        started.get_future().wait();
    }
    release.set_value();
    ASSERT_EQ(thread_done.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(resumed);
}

}  // namespace
}  // namespace kelvo::app::runtime
