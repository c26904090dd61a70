#pragma once
// Applying one pulled page to the open vault: every item is opened with the
// vault key, compared with the local copy and its bookkeeping, and removed,
// kept, restored, replaced, merged or copied; the page is saved once with its
// cursor, or the vault is left exactly as it was.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/cloud/seal.h"
#include "core/error/error.h"
#include "core/model/records.h"
#include "core/vault/vault.h"

namespace kelvo::sync {

// One pulled item, its blob already decoded from base64.
struct PulledItem {
    model::Uuid id;
    std::uint64_t rev = 0;
    bool deleted = false;
    std::vector<std::uint8_t> blob;  // not opened for a deletion
};

enum class ConflictResolution : std::uint8_t { KeptBoth, KeptEdited, Restored, Replaced };
std::string_view conflict_resolution_name(ConflictResolution resolution);

// One decision the user hears about; never made for trusted keys.
struct SyncConflict {
    ConflictResolution resolution = ConflictResolution::KeptBoth;
    model::ItemKind item = model::ItemKind::Host;
    std::string name;  // empty for the settings
    bool operator==(const SyncConflict&) const = default;
};

struct HostKeyUpsert {
    model::KnownHost entry;
    bool operator==(const HostKeyUpsert&) const = default;
};
struct HostKeyRemoval {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const HostKeyRemoval&) const = default;
};
using HostKeyChange = std::variant<HostKeyUpsert, HostKeyRemoval>;

struct PageResult {
    std::vector<SyncConflict> conflicts;
    std::uint64_t pulled = 0;  // items processed (those not skipped by revision)
    bool last = false;
    std::vector<HostKeyChange> host_key_changes;
};

// The item loop, the cursor and the one save of a page. `last` clears the
// references left dangling by the whole pull.
Result<PageResult> sync_merge_remote(vault::Vault& vault, const std::vector<PulledItem>& items,
                                     std::uint64_t page_cursor, bool last, cloud::SealKey vault_key,
                                     std::string_view copy_suffix);

// sync_merge_remote plus how the page changed the vault's trusted keys, for
// the known-hosts file of this device.
Result<PageResult> sync_apply_pulled(vault::Vault& vault, const std::vector<PulledItem>& items,
                                     std::uint64_t page_cursor, bool last, cloud::SealKey vault_key,
                                     std::string_view copy_suffix);

}  // namespace kelvo::sync
