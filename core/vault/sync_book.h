#pragma once
// The sync bookkeeping and cloud account kept in the vault document. Every
// operation saves the vault and puts the previous document back when the save
// fails.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error/error.h"
#include "core/json/value.h"
#include "core/model/records.h"
#include "core/vault/vault.h"

namespace kelvo::vault {

// One pushed local change.
struct OutgoingChange {
    model::Uuid id;
    bool deleted = false;
    std::string hash;
    std::optional<json::Value> base;  // none for key items and deletions
    std::uint64_t base_rev = 0;
    std::vector<std::uint8_t> blob;  // the sealed body
};

struct PushAccepted {
    model::Uuid id;
    std::uint64_t rev = 0;
};
struct PushRefused {
    model::Uuid id;
    bool has_item = false;  // the answer carried the server's item (not null)
};
using PushOutcome = std::variant<PushAccepted, PushRefused>;

Result<void> sync_apply_push_results(Vault& vault, const std::vector<OutgoingChange>& sent,
                                     const std::vector<PushOutcome>& outcomes);
Result<void> sync_finish(Vault& vault);

// Stores (or clears) the account and empties the sync bookkeeping.
Result<void> vault_set_cloud_account(Vault& vault, std::optional<model::CloudAccount> account);
// Replaces the account record, bookkeeping untouched.
Result<void> vault_update_cloud_account(Vault& vault, model::CloudAccount account);
// Sets `revoked` when there is an account; saves either way.
Result<void> vault_mark_cloud_revoked(Vault& vault);
// Keeps the given keys whose host is a saved host's address; saves only on a
// change.
Result<void> vault_set_host_keys(Vault& vault, const model::KnownHosts& keys);

}  // namespace kelvo::vault
