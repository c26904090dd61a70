#include "core/vault/vault_batch.h"

#include <utility>

namespace kelvo::vault {

namespace {

// The vault whose writes the innermost open batch of this thread holds back.
thread_local const Vault* held_vault = nullptr;

}  // namespace

VaultBatch::VaultBatch(Vault& vault)
    : vault_(vault), copy_(vault_data_clone(vault.data)), outer_(held_vault) {
    held_vault = &vault_;
}

VaultBatch::~VaultBatch() {
    held_vault = outer_;
    if (!done_) vault_.data = std::move(copy_);
}

Result<void> VaultBatch::commit() {
    held_vault = outer_;
    auto saved = vault_save(vault_);
    if (!saved) return saved;
    done_ = true;
    copy_ = {};
    return {};
}

bool VaultBatch::holds(const Vault& vault) {
    return held_vault == &vault;
}

}  // namespace kelvo::vault
