#pragma once
// The one object through which commands reach the lasting data and the live
// work of the program. Built once by the set-up step and never rebuilt.
//
// Locks: one per slot or registry, each held only for the slot or map operation.
// Where two are held at once the order is: vault, then vault failure; vault,
// then history; sessions, then forwards. Removing a session takes the SFTP,
// forwards and sessions locks one after another, never together.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/error/error.h"
#include "core/model/uuid.h"

namespace kelvo::app::state {

// Why the vault could not be opened, as the front-end is shown it.
struct VaultFailure {
    std::string code;
    std::string message;
    std::optional<std::string> detail;

    bool operator==(const VaultFailure&) const = default;
};

VaultFailure vault_failure_of(const Error& error);

// What opening the data folder gave. The vault and the history join this when
// their stores land; until then opening always ends in a failure.
struct OpenedStores {
    std::optional<VaultFailure> failure;
};

// Creates the folder (private) and opens what it holds. Never fails: a fault
// becomes the failure.
OpenedStores open_data_dir(const std::filesystem::path& dir);

// Live things the registries hold; each lands with its subsystem.
struct SessionHandle;
struct LocalTerminal;
struct SftpChannel;
struct RunningForward;

// A running transfer's cancel flag, shared with its copy loop.
using TransferCancel = std::shared_ptr<std::atomic<bool>>;

struct UuidHash {
    std::size_t operator()(const model::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes) h = h * 131 + b;
        return h;
    }
};

class AppState {
  public:
    explicit AppState(std::filesystem::path data_dir);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::filesystem::path& data_dir() const { return data_dir_; }

    // A copy of why the vault is not open, or none.
    std::optional<VaultFailure> vault_failure() const;
    // Replaces the stores with freshly opened ones. The caller holds the vault lock.
    void vault_install(const std::unique_lock<std::mutex>& vault_lock, OpenedStores stores);
    std::unique_lock<std::mutex> vault_lock() { return std::unique_lock(vault_mutex_); }
    bool vault_open() const { return false; }

    // Ids of SSH sessions and local terminals come from one counter starting at 1.
    std::uint64_t session_id_next() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

    TransferCancel transfer_begin(std::uint64_t transfer);
    void transfer_end(std::uint64_t transfer);
    // Sets the flag of a running transfer; an unknown id changes nothing.
    void transfer_cancel(std::uint64_t transfer);

  private:
    const std::filesystem::path data_dir_;

    std::mutex vault_mutex_;  // guards the vault slot (the vault lands with its store)

    mutable std::mutex vault_failure_mutex_;
    std::optional<VaultFailure> vault_failure_;

    std::mutex sessions_mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<SessionHandle>> sessions_;
    std::mutex local_terminals_mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<LocalTerminal>> local_terminals_;
    std::mutex sftp_mutex_;
    std::unordered_map<std::uint64_t, std::shared_ptr<SftpChannel>> sftp_;
    std::mutex forwards_mutex_;
    std::unordered_map<std::uint64_t,
                       std::unordered_map<model::Uuid, std::shared_ptr<RunningForward>, UuidHash>>
        forwards_;
    std::mutex transfers_mutex_;
    std::unordered_map<std::uint64_t, TransferCancel> transfers_;
    std::mutex history_mutex_;  // guards the history slot (the history lands with its store)

    std::atomic<std::uint64_t> next_id_{1};
};

}  // namespace kelvo::app::state
