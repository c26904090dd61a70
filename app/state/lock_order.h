#pragma once
// The order in which the state's locks nest (stated in app_state.h), checked
// as they are taken in builds that check invariants: each thread keeps a
// record of the state locks it holds, and taking one that may not nest
// inside a lock it holds aborts, naming both. Elsewhere a StateMutex is a
// plain mutex and no record is kept.
//
// The forward's own status lock, innermost of all, is core's
// (ssh::forward::ForwardShared) and takes no other lock: it needs no record.

#include <cstdint>
#include <mutex>

namespace kelvo::app::state {

enum class StateLock : std::uint8_t {
    Vault,
    VaultFailure,
    History,
    Sessions,
    LocalTerminals,
    Sftp,
    Forwards
};

// A mutex of the state that knows which lock it is; usable with
// std::lock_guard and std::unique_lock.
class StateMutex {
  public:
    explicit StateMutex(StateLock which) : which_(which) {}
    StateMutex(const StateMutex&) = delete;
    StateMutex& operator=(const StateMutex&) = delete;

    void lock();
    void unlock();

  private:
    std::mutex mutex_;
    const StateLock which_;
};

}  // namespace kelvo::app::state
