#include "app/state/lock_order.h"

#include <mutex>

#include <gtest/gtest.h>

#include "core/error/invariant.h"

namespace kelvo::app::state {
namespace {

// The pairs app_state.h names nest, and a lock let go of, whichever way,
// no longer counts as held: each lock below would be against the order
// under the one let go of just before it.
TEST(AppStateLockOrderTest, TheStatedPairsNest) {
    StateMutex vault(StateLock::Vault), failure(StateLock::VaultFailure), history(StateLock::History);
    StateMutex sessions(StateLock::Sessions), sftp(StateLock::Sftp), forwards(StateLock::Forwards);
    {
        std::lock_guard outer(vault);
        { std::lock_guard inner(failure); }
        std::lock_guard inner(history);
    }
    std::unique_lock outer(sessions);
    { std::lock_guard inner(sftp); }
    { std::lock_guard inner(forwards); }
    outer.unlock();
    { std::lock_guard alone(vault); }
    outer.lock();
}

TEST(AppStateLockOrderTest, ALockTakenAgainstTheOrderAborts) {
    if (!invariants_checked) GTEST_SKIP() << "this build does not check invariants";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        StateLock held;
        StateLock taken;
        const char* message;
    };
    const Case cases[] = {
        {StateLock::Forwards, StateLock::Sessions,
         "the sessions lock is taken while the forwards lock is held, against the order of app_state.h"},
        {StateLock::Sessions, StateLock::Vault,
         "the vault lock is taken while the sessions lock is held, against the order of app_state.h"},
    };
    for (const auto& c : cases) {
        StateMutex held(c.held), taken(c.taken);
        EXPECT_DEATH(
            {
                std::lock_guard outer(held);
                std::lock_guard inner(taken);
            },
            std::string("kelvo: error: invariant: [^ ]*app/state/lock_order\\.cpp:[0-9]+: ") + c.message)
            << c.message;
    }
}

}  // namespace
}  // namespace kelvo::app::state
