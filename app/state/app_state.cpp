/*
 * Opens the stores in the data folder and keeps the registries of live sessions, local terminals,
 * SFTP channels and forwards, each map behind its own lock. The session map decides what may
 * exist: a channel or forward is registered only while the sessions lock is held and its session
 * is found there. Removal therefore erases the session first and then sweeps the other two maps.
 * Channels and forwards taken out of a map are moved into locals, so that their destructors run
 * after the locks are released.
 */
#include "app/state/app_state.h"

#include <system_error>

#include "app/state/data_dir.h"
#include "core/localfs/working_copies.h"
#include "core/ssh/stats_pool.h"
#include "core/vault/master_key.h"

namespace kelvo::app::state {

VaultFailure vault_failure_of(const Error& error) {
    ErrorBody body = error_body_of(error);
    return {std::string(body.code), std::move(body.message), std::move(body.detail)};
}

// Every return leaves either a vault or a failure set, never both. The history is tried only after
// the vault opened, so a failed vault leaves it empty too.
OpenedStores open_data_dir(const std::filesystem::path& dir) {
    OpenedStores stores;
    if (auto prepared = data_dir_prepare(dir); !prepared) {
        stores.failure = vault_failure_of(prepared.error());
        return stores;
    }
    // One key store for both: the vault may create the key, the history then reads it.
    vault::MasterKeyFile keys(dir / "master.key");
    auto opened = vault::vault_open(dir / "vault.bin", keys);
    if (!opened) {
        stores.failure = vault_failure_of(opened.error());
        return stores;
    }
    stores.vault = std::move(*opened);
    // A history that cannot be opened only costs the suggestions.
    if (auto history = history::history_load(dir / "history.bin", keys)) stores.history = std::move(*history);
    return stores;
}

// The lambda runs while the arguments of the other constructor are evaluated, so its reference to
// the trash parameter cannot outlive it.
AppState::AppState(std::filesystem::path data_dir, std::shared_ptr<trash::Trash> trash)
    : AppState(std::move(data_dir), [&] {
          auto platform = platform_system();
          platform.trash = std::move(trash);
          return platform;
      }()) {}

// The path of transfers.json is built from the member, because the parameter has already been
// moved from. This relies on data_dir_ being declared before transfers_ in the class.
AppState::AppState(std::filesystem::path data_dir, Platform platform)
    : data_dir_(std::move(data_dir)),
      platform_(std::move(platform)),
      known_hosts_(std::make_shared<known_hosts::SharedKnownHosts>()),
      stats_pool_(std::make_shared<ssh::StatsPool>()),
      transfers_(data_dir_ / "transfers.json") {
    // No locks are needed here, as no caller has the object before the constructor returns.
    OpenedStores stores = open_data_dir(data_dir_);
    vault_ = std::move(stores.vault);
    vault_failure_ = std::move(stores.failure);
    history_ = std::move(stores.history);
    // External editing's leftovers from an earlier run go, unless they hold
    // edits that were never sent back: those stay and are named.
    transfers_.kept_add(localfs::working_copies_clear(data_dir_ / "opened"));
    known_hosts_->store = known_hosts::known_hosts_open(data_dir_ / "known_hosts.json");
}

std::optional<VaultFailure> AppState::vault_failure() const {
    std::lock_guard lock(vault_failure_mutex_);
    return vault_failure_;
}

// with_vault calls this while holding the vault lock, so the failure lock taken inside follows the
// order vault, then vault failure. With no failure kept the message is empty.
Error AppState::vault_unavailable() const {
    auto failure = vault_failure();
    return Error::vault_unavailable(failure ? failure->message : std::string());
}

// The lock argument only makes callers show that they hold a lock. It is not checked, so it must
// be the one from vault_lock() of this same object.
bool AppState::vault_is_open(const std::unique_lock<StateMutex>&) const {
    return vault_.has_value();
}

void AppState::vault_install(const std::unique_lock<StateMutex>&, OpenedStores stores) {
    vault_ = std::move(stores.vault);
    {
        // Released before the history lock is taken, so that these two never nest with each other,
        // only each with the vault lock.
        std::lock_guard lock(vault_failure_mutex_);
        vault_failure_ = std::move(stores.failure);
    }
    std::lock_guard lock(history_mutex_);
    history_ = std::move(stores.history);
}

// ---- sessions and local terminals ------------------------------------------

std::uint64_t AppState::session_add(std::shared_ptr<SessionHandle> handle) {
    const std::uint64_t id = session_id_take();
    session_add(id, std::move(handle));
    return id;
}

std::uint64_t AppState::session_id_take() {
    // Relaxed order is enough, since only uniqueness matters here; the map's mutex is what
    // publishes the handle to other threads.
    return next_id_.fetch_add(1, std::memory_order_relaxed);
}

void AppState::session_add(std::uint64_t id, std::shared_ptr<SessionHandle> handle) {
    std::lock_guard lock(sessions_mutex_);
    // An id already in the map keeps its old handle, so an id from session_id_take must be
    // registered only once.
    sessions_.emplace(id, std::move(handle));
}

Result<std::shared_ptr<SessionHandle>> AppState::session(std::uint64_t id) {
    std::lock_guard lock(sessions_mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    return it->second;
}

std::shared_ptr<SessionHandle> AppState::session_forget(std::uint64_t id) {
    // The session leaves the map first: from then on sftp_cache and
    // forward_start refuse it, so what is removed below cannot come back.
    std::shared_ptr<SessionHandle> handle;
    {
        std::lock_guard lock(sessions_mutex_);
        if (auto it = sessions_.find(id); it != sessions_.end()) {
            handle = std::move(it->second);
            sessions_.erase(it);
        }
    }
    std::shared_ptr<SftpChannel> channel;
    {
        std::lock_guard lock(sftp_mutex_);
        if (auto it = sftp_.find(id); it != sftp_.end()) {
            channel = std::move(it->second);
            sftp_.erase(it);
        }
    }
    // Locals are destroyed in reverse order: the forwards go before the channel, and both while
    // the returned handle still holds the session.
    ForwardMap forwards;
    {
        std::lock_guard lock(forwards_mutex_);
        if (auto it = forwards_.find(id); it != forwards_.end()) {
            forwards = std::move(it->second);
            forwards_.erase(it);
        }
    }
    // The channel and the forwards are dropped (and so stopped) here, outside every lock.
    return handle;
}

std::vector<std::pair<std::uint64_t, std::shared_ptr<SessionHandle>>> AppState::sessions_take_all() {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<SessionHandle>>> taken;
    {
        std::lock_guard lock(sessions_mutex_);
        taken.reserve(sessions_.size());
        // The moves leave null handles in the map; clearing it under the same lock keeps lookups
        // from ever finding one.
        for (auto& entry : sessions_) taken.emplace_back(entry.first, std::move(entry.second));
        sessions_.clear();
    }
    // Only the taken sessions' channels and forwards go: a session opened
    // meanwhile keeps its own.
    std::vector<std::shared_ptr<SftpChannel>> channels;
    {
        std::lock_guard lock(sftp_mutex_);
        for (const auto& [id, handle] : taken)
            if (auto it = sftp_.find(id); it != sftp_.end()) {
                channels.push_back(std::move(it->second));
                sftp_.erase(it);
            }
    }
    std::vector<ForwardMap> forwards;
    {
        std::lock_guard lock(forwards_mutex_);
        for (const auto& [id, handle] : taken)
            if (auto it = forwards_.find(id); it != forwards_.end()) {
                forwards.push_back(std::move(it->second));
                forwards_.erase(it);
            }
    }
    return taken;
}

std::uint64_t AppState::local_terminal_add(std::shared_ptr<LocalTerminal> terminal) {
    // Sharing the counter with sessions keeps ids distinct across both maps: a session may get 1,
    // a terminal 2 and the next session 3. terminal_ids can therefore join the two lists without
    // duplicates.
    std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
    std::lock_guard lock(local_terminals_mutex_);
    local_terminals_.emplace(id, std::move(terminal));
    return id;
}

std::shared_ptr<LocalTerminal> AppState::local_terminal(std::uint64_t id) {
    std::lock_guard lock(local_terminals_mutex_);
    auto it = local_terminals_.find(id);
    return it == local_terminals_.end() ? nullptr : it->second;
}

std::shared_ptr<LocalTerminal> AppState::local_terminal_forget(std::uint64_t id) {
    std::lock_guard lock(local_terminals_mutex_);
    auto it = local_terminals_.find(id);
    if (it == local_terminals_.end()) return nullptr;
    auto terminal = std::move(it->second);
    local_terminals_.erase(it);
    return terminal;
}

std::vector<std::pair<std::uint64_t, std::shared_ptr<LocalTerminal>>> AppState::local_terminals_take_all() {
    std::lock_guard lock(local_terminals_mutex_);
    std::vector<std::pair<std::uint64_t, std::shared_ptr<LocalTerminal>>> taken;
    taken.reserve(local_terminals_.size());
    for (auto& entry : local_terminals_) taken.emplace_back(entry.first, std::move(entry.second));
    local_terminals_.clear();
    return taken;
}

std::vector<std::uint64_t> AppState::terminal_ids() {
    std::vector<std::uint64_t> ids;
    {
        // The two locks are taken in turn, so the list is two snapshots and not one moment, in no
        // particular order.
        std::lock_guard lock(sessions_mutex_);
        for (const auto& entry : sessions_) ids.push_back(entry.first);
    }
    std::lock_guard lock(local_terminals_mutex_);
    for (const auto& entry : local_terminals_) ids.push_back(entry.first);
    return ids;
}

// ---- SFTP channels ---------------------------------------------------------

std::shared_ptr<SftpChannel> AppState::sftp_cached(std::uint64_t session) {
    std::lock_guard lock(sftp_mutex_);
    auto it = sftp_.find(session);
    return it == sftp_.end() ? nullptr : it->second;
}

Result<std::shared_ptr<SftpChannel>> AppState::sftp_cache(std::uint64_t session,
                                                          std::shared_ptr<SftpChannel> channel) {
    std::shared_ptr<SftpChannel> kept;
    {
        // Held until the channel is stored, so session_forget cannot remove the session between
        // the check and the insert and leave a channel behind.
        std::unique_lock sessions(sessions_mutex_);
        if (!sessions_.contains(session)) {
            sessions.unlock();
            channel.reset();
            return std::unexpected(Error::of(ErrorKind::SessionClosed));
        }
        std::lock_guard lock(sftp_mutex_);
        // A new slot starts null. If two callers each open a channel for session 7, the first
        // fills the slot, and the second finds it filled and gets the first one's channel.
        auto& slot = sftp_[session];
        if (!slot) slot = std::move(channel);
        kept = slot;
    }
    // A losing channel is dropped here, outside every lock.
    channel.reset();
    return kept;
}

void AppState::sftp_drop(std::uint64_t session) {
    // Declared before the lock guard and so destroyed after it: the channel is dropped with the
    // lock already released.
    std::shared_ptr<SftpChannel> dropped;
    std::lock_guard lock(sftp_mutex_);
    if (auto it = sftp_.find(session); it != sftp_.end()) {
        dropped = std::move(it->second);
        sftp_.erase(it);
    }
}

// ---- forwards ----------------------------------------------------------------

Result<void> AppState::forward_start(std::uint64_t session, const model::Uuid& forward,
                                     std::shared_ptr<RunningForward> running) {
    std::shared_ptr<RunningForward> replaced;
    {
        std::unique_lock sessions(sessions_mutex_);
        if (!sessions_.contains(session)) {
            sessions.unlock();
            running.reset();
            return std::unexpected(Error::of(ErrorKind::SessionClosed));
        }
        std::lock_guard lock(forwards_mutex_);
        auto& slot = forwards_[session][forward];
        // Moved out before the slot is overwritten, as plain assignment could destroy the old
        // forward under both locks. For a new id this is null.
        replaced = std::move(slot);
        slot = std::move(running);
    }
    // The replaced forward stops here, once no lock is held.
    return {};
}

bool AppState::forward_stop(std::uint64_t session, const model::Uuid& forward) {
    std::shared_ptr<RunningForward> removed;
    {
        std::lock_guard lock(forwards_mutex_);
        auto it = forwards_.find(session);
        if (it == forwards_.end()) return false;
        auto found = it->second.find(forward);
        if (found == it->second.end()) return false;
        removed = std::move(found->second);
        // A session's map may be left empty here; it stays until the session itself is removed.
        it->second.erase(found);
    }
    return true;
}

}  // namespace kelvo::app::state
