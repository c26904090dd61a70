/*
 * Checks an asynchronous command entry on its own, without the dispatcher or the table: a body
 * that waits on a timer must still give one answer, whether it succeeds, fails or is never
 * entered.
 */
#include "app/commands/command.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/parse.h"
#include "tests/fake_window_shell.h"

namespace kelvo::app::commands {
namespace {

asio::awaitable<Result<std::uint64_t>> doubled_later(std::uint64_t n) {
    // The wait of 20 ms leaves the test time to drop its own hold on the call before the answer
    // exists.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
    co_await timer.async_wait(asio::use_awaitable);
    if (n == 0) co_return std::unexpected(Error::invalid("zero"));
    co_return n * 2;
}

// A body that waits answers when it is done, though nothing but its own
// coroutine holds the call by then.
TEST(CommandRunner, WaitingBodyAnswersOnceWhenDone) {
    runtime::TaskRuntime runtime(2, 1);
    Services services;
    services.runtime = &runtime;
    kelvo::testing::FakeWindowShell shell;
    constexpr CommandEntry entry = async<"test_doubled", Fn<doubled_later>, U64<"n">>();

    for (auto [args, answer] :
         {std::pair{R"({"n":21})", "resolve 42"},
          std::pair{R"({"n":0})", R"(reject {"code":"invalid","detail":null,"message":"zero"})"},
          std::pair{R"({"n":"x"})", ""}}) {
        std::shared_ptr<kelvo::testing::CallRecord> record;
        auto call = std::make_shared<shell::Call>(
            kelvo::testing::make_call("test_doubled", *json::parse_value(args), record));
        Invocation invocation{call->command, call->payload, shell, services};
        entry.run(invocation, *call->reply, call);
        // Gives up the test's share of the call. The copy passed to run has to keep the reply
        // alive from here on.
        call.reset();
        ASSERT_TRUE(record->wait_done()) << args;
        EXPECT_EQ(record->answers, 1);
        // An empty text marks the bad argument: "x" is not a u64, so the error is plain text and
        // not an object with a code.
        if (*answer) {
            std::string got = record->resolved ? "resolve " + record->value
                                               : "reject " + json::write_compact(record->error);
            EXPECT_EQ(got, answer);
        } else {
            EXPECT_TRUE(record->error.is_string()) << args;
        }
    }
}

}  // namespace
}  // namespace kelvo::app::commands
