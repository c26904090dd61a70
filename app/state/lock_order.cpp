/*
 * Wraps the state's mutexes so that checking builds catch a forbidden nesting. Taking a lock
 * compares it with this thread's counts of the locks it holds, raises its own count and then waits
 * on the mutex. Releasing unlocks first and lowers the count afterwards.
 */
#include "app/state/lock_order.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error/invariant.h"

namespace kelvo::app::state {
namespace {

#ifdef KELVO_CHECK_INVARIANTS
constexpr std::size_t lock_count = 7;
// Indexed by the value of StateLock, so the names must follow its declaration order.
constexpr std::array<std::string_view, lock_count> lock_names = {
    "vault", "vault failure", "history", "sessions", "local terminals", "SFTP", "forwards"};

bool lock_may_nest(StateLock held, StateLock taken) {
    using enum StateLock;
    struct Pair {
        StateLock outer;
        StateLock inner;
    };
    // The pairs app_state.h names; nothing else nests.
    constexpr Pair order[] = {
        {Vault, VaultFailure}, {Vault, History}, {Sessions, Forwards}, {Sessions, Sftp}};
    for (const auto& pair : order)
        if (pair.outer == held && pair.inner == taken) return true;
    return false;
}

// How many locks of each kind this thread holds: a process may hold several
// states, as the tests do.
thread_local std::array<std::uint8_t, lock_count> held_here{};

void note_taking(StateLock taken) {
    const auto t = static_cast<std::size_t>(taken);
    // Each kind held must permit the new lock, not just the latest: with vault and history held,
    // vault failure is refused because of history. A second lock of the same kind is refused too,
    // as no pair names itself.
    for (std::size_t h = 0; h < lock_count; ++h)
        if (held_here[h] != 0)
            KELVO_INVARIANT(lock_may_nest(static_cast<StateLock>(h), taken),
                            "the " + std::string(lock_names[t]) + " lock is taken while the " +
                                std::string(lock_names[h]) +
                                " lock is held, against the order of app_state.h");
    ++held_here[t];
}

void note_released(StateLock released) {
    --held_here[static_cast<std::size_t>(released)];
}
#endif

}  // namespace

void StateMutex::lock() {
#ifdef KELVO_CHECK_INVARIANTS
    // Checked before waiting, so a wrong order aborts here instead of possibly hanging in a
    // deadlock.
    note_taking(which_);
#endif
    mutex_.lock();
}

void StateMutex::unlock() {
    mutex_.unlock();
#ifdef KELVO_CHECK_INVARIANTS
    note_released(which_);
#endif
}

}  // namespace kelvo::app::state
