/*
 * Exercises the prompt hand-over through its public calls and the shared state behind them. A
 * Recorder plays the user where a reply is wanted and lists the log and prompt events in order.
 * The clearing test runs the asker on a second thread, and the last test builds a slot by hand to
 * reach a state that is hard to time.
 */
#include "core/ssh/session_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/ssh_connection_kit.h"

namespace kelvo::ssh {
namespace {

using testing::Recorder;

TEST(SessionAsk, IdsCountFromOnePerSessionAndTheWaitingLineComesFirst) {
    // The same text answers all three prompts: session_ask passes a reply on without matching its
    // type to the question.
    auto [recorder, context] = Recorder::make([](const Prompt&) -> PromptReply {
        return PromptText{"x", false};
    });
    ASSERT_TRUE(session_ask(context, PromptUsername{}).has_value());
    ASSERT_TRUE(session_ask(context, PromptKeyPassphrase{"k", 1}).has_value());
    ASSERT_TRUE(session_ask(context, PromptKeyboardInteractive{}).has_value());
    EXPECT_EQ(recorder->lines(),
              (std::vector<std::string>{"log waiting username", "prompt 1 username", "log waiting passphrase",
                                        "prompt 2 passphrase", "log waiting answers", "prompt 3 answers"}));
    // A second session has its own SessionShared, so its counter starts at 1 again.
    auto [other, other_context] = Recorder::make([](const Prompt&) -> PromptReply { return PromptAccept{}; });
    ASSERT_TRUE(session_ask(other_context, PromptUsername{}).has_value());
    EXPECT_EQ(other->lines().back(), "prompt 1 username");
}

TEST(SessionAsk, CancelAndNonInteractiveGiveCancelled) {
    auto [recorder, context] = Recorder::make();  // answers Cancel
    auto cancelled = session_ask(context, PromptUsername{});
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    // The answered id is gone.
    EXPECT_EQ(session_answer_prompt(*context.shared, 1, PromptAccept{}).error(), Error::not_found("prompt"));

    context.interactive = false;
    auto lines_before = recorder->lines().size();
    EXPECT_EQ(session_ask(context, PromptUsername{}).error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(recorder->lines().size(), lines_before);
    // The first prompt took id 1 and moved the counter to 2; the refused one left it there.
    EXPECT_EQ(context.shared->next_prompt_id.load(), 2u);  // no id taken
}

TEST(SessionAsk, ClearingPendingPromptsCancelsTheWaitingAsker) {
    // Interactive but without a receiver or a watched connection, so only the clear can end this
    // wait.
    SessionContext context{nullptr, std::make_shared<SessionShared>(), true};
    std::optional<Result<PromptReply>> outcome;
    std::thread asker([&] { outcome = session_ask(context, PromptUsername{}); });
    // Waits up to 200 times 5 ms, about a second, for the slot to be filed. A clear that came
    // before it would still give Cancelled, but through the closed flag and not by waking a
    // pending prompt.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard lock(context.shared->pending_mutex);
            if (!context.shared->pending_prompts.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    session_prompts_clear(*context.shared);
    asker.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->error().kind(), ErrorKind::Cancelled);
    EXPECT_EQ(session_answer_prompt(*context.shared, 1, PromptAccept{}).error(), Error::not_found("prompt"));
}

TEST(SessionAsk, ALateReplyToAnAbandonedPromptIsSessionClosed) {
    SessionShared shared;
    auto slot = std::make_shared<PromptSlot>();
    slot->waiting = false;  // its asker went away
    shared.pending_prompts[7] = slot;
    EXPECT_EQ(session_answer_prompt(shared, 7, PromptAccept{}).error().kind(), ErrorKind::SessionClosed);
    // The failed reply still used up the entry, so another one for id 7 would get NotFound.
    EXPECT_TRUE(shared.pending_prompts.empty());
}

}  // namespace
}  // namespace kelvo::ssh
