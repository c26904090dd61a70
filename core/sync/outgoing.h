#pragma once
// What a push sends: every local item that changed since it was last synced,
// sealed with the vault key, then a deletion for every synced item that is
// gone, cut to the first `limit`.

#include <cstddef>
#include <vector>

#include "core/cloud/seal.h"
#include "core/error/error.h"
#include "core/model/records.h"
#include "core/vault/sync_book.h"

namespace kelvo::sync {

// The most changes one push carries.
inline constexpr std::size_t push_limit = 200;

// Changed items by id, then deletions by id. Reads the document only.
Result<std::vector<vault::OutgoingChange>> sync_outgoing_changes(const model::VaultData& data,
                                                                 cloud::SealKey vault_key, std::size_t limit);

}  // namespace kelvo::sync
