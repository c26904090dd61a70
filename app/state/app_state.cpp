#include "app/state/app_state.h"

#include <system_error>

#include "app/state/data_dir.h"

namespace kelvo::app::state {

VaultFailure vault_failure_of(const Error& error) {
    ErrorBody body = error_body_of(error);
    return {std::string(body.code), std::move(body.message), std::move(body.detail)};
}

OpenedStores open_data_dir(const std::filesystem::path& dir) {
    if (auto prepared = data_dir_prepare(dir); !prepared) return {vault_failure_of(prepared.error())};
    // Opening the vault (and with it the history) lands with the vault store.
    return {vault_failure_of(Error::invalid("the vault is not available yet"))};
}

AppState::AppState(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {
    OpenedStores stores = open_data_dir(data_dir_);
    vault_failure_ = std::move(stores.failure);
    // External editing's leftovers from an earlier run go; a failure is of no consequence.
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_ / "opened", ignored);
    // Loading the known hosts lands with the known-hosts store.
}

std::optional<VaultFailure> AppState::vault_failure() const {
    std::lock_guard lock(vault_failure_mutex_);
    return vault_failure_;
}

void AppState::vault_install(const std::unique_lock<std::mutex>&, OpenedStores stores) {
    std::lock_guard lock(vault_failure_mutex_);
    vault_failure_ = std::move(stores.failure);
}

TransferCancel AppState::transfer_begin(std::uint64_t transfer) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(transfers_mutex_);
    transfers_[transfer] = flag;
    return flag;
}

void AppState::transfer_end(std::uint64_t transfer) {
    std::lock_guard lock(transfers_mutex_);
    transfers_.erase(transfer);
}

void AppState::transfer_cancel(std::uint64_t transfer) {
    std::lock_guard lock(transfers_mutex_);
    if (auto it = transfers_.find(transfer); it != transfers_.end()) it->second->store(true);
}

}  // namespace kelvo::app::state
