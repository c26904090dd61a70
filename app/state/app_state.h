#pragma once
// The one object through which commands reach the lasting data and the live
// work of the program. Built once by the set-up step and never rebuilt.
//
// Locks: one per slot or registry, each held only for the slot or map
// operation (the vault and history locks also across their file writes).
// Where two are held at once the order is:
//   vault, then vault failure;  vault, then history (reinstalling the stores);
//   sessions, then forwards;    sessions, then SFTP (caching a channel);
//   forwards, then one forward's own status lock.
// Nothing else nests (lock_order.h checks it in the builds that check
// invariants). Removing a session takes the sessions, SFTP and forwards
// locks one after another, never together: once the session is out of the
// map no channel or forward can be registered for it any more, because both
// registrations check the session under the sessions lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/state/async_lock.h"
#include "app/state/lock_order.h"
#include "app/state/platform.h"
#include "app/state/state_anchor.h"
#include "app/state/transfer_registry.h"
#include "app/trash/trash.h"
#include "core/error/error.h"
#include "core/history/history.h"
#include "core/known_hosts/known_hosts.h"
#include "core/model/uuid.h"
#include "core/vault/vault.h"

namespace kelvo::ssh {
struct StatsPool;
}

namespace kelvo::app::state {

// Why the vault could not be opened, as the front-end is shown it.
struct VaultFailure {
    std::string code;
    std::string message;
    std::optional<std::string> detail;

    bool operator==(const VaultFailure&) const = default;
};

VaultFailure vault_failure_of(const Error& error);

// What opening the data folder gave: a vault or a failure, and a history
// only with a vault.
struct OpenedStores {
    std::optional<vault::Vault> vault;
    std::optional<VaultFailure> failure;
    std::optional<history::History> history;
};

// Creates the folder (private) and opens the vault, then (only when it opened)
// the history, both with the key in master.key. Never fails: a fault becomes
// the failure.
OpenedStores open_data_dir(const std::filesystem::path& dir);

// Live things the registries hold; each lands with its subsystem.
struct SessionHandle;
struct LocalTerminal;
struct SftpChannel;
struct RunningForward;

struct UuidHash {
    std::size_t operator()(const model::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes) h = h * 131 + b;
        return h;
    }
};

using ForwardMap = std::unordered_map<model::Uuid, std::shared_ptr<RunningForward>, UuidHash>;

class AppState {
  public:
    // The platform's trash is the recycle bin `vault_replace` moves the old
    // files to and `local_trash` the user's items.
    AppState(std::filesystem::path data_dir, Platform platform);
    // The system's platform with another trash (tests).
    explicit AppState(std::filesystem::path data_dir,
                      std::shared_ptr<trash::Trash> trash = trash::trash_system());
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const Platform& platform() const { return platform_; }
    trash::Trash& trash() { return *platform_.trash; }
    // For work that may outlive the state.
    std::shared_ptr<trash::Trash> trash_shared() const { return platform_.trash; }

    // ---- vault and history --------------------------------------------------

    // A copy of why the vault is not open, or none.
    std::optional<VaultFailure> vault_failure() const;

    // Runs `work` on the open vault under the vault lock (held across its file
    // write); VaultUnavailable with the kept failure's message when none is open.
    template <class F>
    auto with_vault(F&& work) -> std::invoke_result_t<F, vault::Vault&> {
        std::lock_guard lock(vault_mutex_);
        if (!vault_) return std::unexpected(vault_unavailable());
        return std::forward<F>(work)(*vault_);
    }

    // Runs `work` on the open history under the history lock. Without a
    // history nothing happens and the answer is the empty one (success, an
    // empty list): an unavailable history is never an error.
    template <class F>
    auto with_history(F&& work) -> std::invoke_result_t<F, history::History&> {
        std::lock_guard lock(history_mutex_);
        if (!history_) return {};
        return std::forward<F>(work)(*history_);
    }

    // For the recovery commands, which hold the vault lock across reopening.
    std::unique_lock<StateMutex> vault_lock() { return std::unique_lock(vault_mutex_); }
    bool vault_is_open(const std::unique_lock<StateMutex>& vault_lock) const;
    // Replaces the vault, the failure and the history. The caller holds the vault lock.
    void vault_install(const std::unique_lock<StateMutex>& vault_lock, OpenedStores stores);

    // Serialises the cloud commands that change the account or sync; taken
    // first and held for the whole command, waiting without holding a thread.
    AsyncLock& cloud_lock() { return cloud_lock_; }

    // ---- known hosts ----------------------------------------------------------

    // Shared so that a connection task can keep it while it verifies a key.
    const std::shared_ptr<known_hosts::SharedKnownHosts>& known_hosts() const { return known_hosts_; }

    // ---- host load sampling -----------------------------------------------------

    // The pooled connections of host_stats; it has its own lock.
    const std::shared_ptr<ssh::StatsPool>& stats_pool() const { return stats_pool_; }

    // ---- sessions and local terminals ----------------------------------------

    // Ids of SSH sessions and local terminals come from one counter starting at 1.
    std::uint64_t session_add(std::shared_ptr<SessionHandle> handle);
    // The same in two steps, for a session that needs its id before it
    // starts (its log lines carry it): an id of the counter, then the
    // handle under it.
    std::uint64_t session_id_take();
    void session_add(std::uint64_t id, std::shared_ptr<SessionHandle> handle);
    // SessionClosed when the id is not live.
    Result<std::shared_ptr<SessionHandle>> session(std::uint64_t id);
    // Drops the session's channel and forwards too; gives the handle, or none.
    std::shared_ptr<SessionHandle> session_forget(std::uint64_t id);
    std::vector<std::pair<std::uint64_t, std::shared_ptr<SessionHandle>>> sessions_take_all();

    std::uint64_t local_terminal_add(std::shared_ptr<LocalTerminal> terminal);
    std::shared_ptr<LocalTerminal> local_terminal(std::uint64_t id);
    std::shared_ptr<LocalTerminal> local_terminal_forget(std::uint64_t id);
    std::vector<std::pair<std::uint64_t, std::shared_ptr<LocalTerminal>>> local_terminals_take_all();
    // The ids of the SSH sessions and local terminals registered now.
    std::vector<std::uint64_t> terminal_ids();
    // For detached readers and pumps that unregister themselves at their end.
    const std::shared_ptr<StateLink>& link() const { return anchor_.link(); }

    // ---- SFTP channels --------------------------------------------------------

    std::shared_ptr<SftpChannel> sftp_cached(std::uint64_t session);
    // Gives the session's channel: one cached meanwhile by another caller
    // stays and is given instead (the new one is dropped), so every caller of
    // one session ends up with the same channel. SessionClosed (and the
    // channel dropped) when the session is gone.
    Result<std::shared_ptr<SftpChannel>> sftp_cache(std::uint64_t session,
                                                    std::shared_ptr<SftpChannel> channel);
    void sftp_drop(std::uint64_t session);

    // ---- forwards ------------------------------------------------------------

    // SessionClosed (and the forward dropped, which stops it) when the session
    // is gone; a forward under the same id is replaced and so stopped.
    Result<void> forward_start(std::uint64_t session, const model::Uuid& forward,
                               std::shared_ptr<RunningForward> running);
    // Whether a forward was removed; it is stopped after the lock is released.
    bool forward_stop(std::uint64_t session, const model::Uuid& forward);
    // Calls `visit(id, forward)` for each forward of the session, under the forwards lock.
    template <class F>
    void forwards_visit(std::uint64_t session, F&& visit) {
        std::lock_guard lock(forwards_mutex_);
        if (auto it = forwards_.find(session); it != forwards_.end())
            for (const auto& [id, forward] : it->second) visit(id, forward);
    }

    // ---- transfers -----------------------------------------------------------

    TransferCancel transfer_begin(std::uint64_t transfer) { return transfers_.begin(transfer); }
    TransferCancel transfer_begin_unlisted() { return transfers_.begin_unlisted(); }
    void transfer_keep(const TransferCancel& flag) { transfers_.keep(flag); }
    // On the disk before the transfer writes anything, until it has ended.
    // A note that cannot be written is the transfer's failure.
    Result<void> transfer_note(const TransferCancel& flag, kelvo::payload::TransferNote note) {
        return transfers_.note(flag, std::move(note));
    }
    // Removes the flag only when it is still this transfer's: a newer transfer
    // that reused the id keeps its own. One the exit stopped before it
    // `finished` is told at the next start.
    void transfer_end(std::uint64_t transfer, const TransferCancel& flag, bool finished = true,
                      bool left_behind = false) {
        transfers_.end(transfer, flag, finished, left_behind);
    }
    // The folder a download's "already exists" question was about (see
    // TransferRegistry::asked_note).
    void transfer_asked_note(const std::filesystem::path& folder, localfs::FolderId id) {
        transfers_.asked_note(folder, id);
    }
    std::optional<localfs::FolderId> transfer_asked_of(const std::filesystem::path& folder) {
        return transfers_.asked_of(folder);
    }
    // Sets the flag of a running transfer; an unknown id changes nothing.
    void transfer_cancel(std::uint64_t transfer) { transfers_.cancel(transfer); }
    // At exit: cancels every running transfer and waits for their clean-up
    // within the limit. Whether all of them ended.
    bool transfers_stop(std::chrono::milliseconds limit = transfers_stop_limit) {
        return transfers_.stop(limit);
    }
    // When the program goes on after all (an update restart that failed).
    void transfers_resume() { transfers_.resume(); }
    // What an earlier run left unfinished, handed out once.
    kelvo::payload::TransferNotes transfers_interrupted_take() { return transfers_.interrupted_take(); }

  private:
    Error vault_unavailable() const;

    const std::filesystem::path data_dir_;
    const Platform platform_;
    std::shared_ptr<known_hosts::SharedKnownHosts> known_hosts_;
    std::shared_ptr<ssh::StatsPool> stats_pool_;

    StateMutex vault_mutex_{StateLock::Vault};
    std::optional<vault::Vault> vault_;

    mutable StateMutex vault_failure_mutex_{StateLock::VaultFailure};
    std::optional<VaultFailure> vault_failure_;

    StateMutex history_mutex_{StateLock::History};
    std::optional<history::History> history_;

    StateMutex sessions_mutex_{StateLock::Sessions};
    std::unordered_map<std::uint64_t, std::shared_ptr<SessionHandle>> sessions_;
    StateMutex local_terminals_mutex_{StateLock::LocalTerminals};
    std::unordered_map<std::uint64_t, std::shared_ptr<LocalTerminal>> local_terminals_;
    StateMutex sftp_mutex_{StateLock::Sftp};
    std::unordered_map<std::uint64_t, std::shared_ptr<SftpChannel>> sftp_;
    StateMutex forwards_mutex_{StateLock::Forwards};
    std::unordered_map<std::uint64_t, ForwardMap> forwards_;
    TransferRegistry transfers_;

    std::atomic<std::uint64_t> next_id_{1};
    AsyncLock cloud_lock_;

    // Last, so it is destroyed first: nothing detached reaches a half-destroyed state.
    StateAnchor anchor_{this};
};

}  // namespace kelvo::app::state
