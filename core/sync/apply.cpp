#include "core/sync/apply.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/model/item_body.h"
#include "core/sync/merge.h"
#include "core/vault/sync_items.h"

namespace kelvo::sync {

namespace {

using model::ItemBody;
using model::ItemKind;

// The id a body belongs under. A body sealed for one id but carrying another
// record would overwrite that record past every change test, so it is refused.
model::Uuid body_item_id(const ItemBody& body) {
    return std::visit(
        [](const auto& record) -> model::Uuid {
            using T = std::remove_cvref_t<decltype(record)>;
            if constexpr (std::is_same_v<T, json::Value>)
                return vault::settings_item_id();
            else if constexpr (std::is_same_v<T, model::KnownHost>)
                return vault::host_key_item_id(record.host, record.port);
            else
                return record.id;
        },
        body.data);
}

model::Synced synced_of(std::uint64_t rev, const ItemBody& reference) {
    model::Synced entry{rev, vault::sync_item_hash(reference), std::nullopt};
    if (reference.kind() != ItemKind::Key) entry.base = model::item_body_to_value(reference);
    return entry;
}

void report(std::vector<SyncConflict>& out, ConflictResolution resolution, const ItemBody& about) {
    if (about.kind() == ItemKind::HostKey) return;
    out.push_back({resolution, about.kind(), vault::sync_item_name(about)});
}

// The opened body of a pulled item, or none when it is to be skipped: another
// key or damaged bytes, a kind or record this version cannot read, or a body
// that belongs under another id. (Warnings would go to the sync log target,
// which has no sink.)
std::optional<ItemBody> open_item(const PulledItem& item, cloud::SealKey vault_key) {
    auto plain = cloud::unseal(vault_key, cloud::item_associated_data(item.id), item.blob);
    if (!plain) return std::nullopt;  // skipping unreadable cloud item
    std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    auto body = model::item_body_from_json_text(text);
    // The SecretBytes buffer wipes the plaintext when it goes.
    if (!body) return std::nullopt;  // skipping cloud item of an unknown kind
    if (body_item_id(*body) != item.id) return std::nullopt;
    return std::move(*body);
}

void apply_deletion(model::VaultData& data, const PulledItem& item, const std::optional<ItemBody>& local,
                    const std::optional<model::Synced>& entry, bool changed,
                    std::vector<SyncConflict>& conflicts) {
    if (!local) {
        data.synced.erase(item.id);
        return;
    }
    if (entry && !changed) {
        vault_remove_item(data, item.id);
        data.synced.erase(item.id);
        return;
    }
    // Kept: the empty hash makes it count as changed, so the next push sends
    // it again on top of the deletion's revision.
    data.synced.insert_or_assign(item.id, model::Synced{item.rev, "", std::nullopt});
    if (entry) report(conflicts, ConflictResolution::KeptEdited, *local);
}

void apply_present(model::VaultData& data, const PulledItem& item, ItemBody remote,
                   const std::optional<ItemBody>& local, const std::optional<model::Synced>& entry,
                   bool changed, std::string_view copy_suffix, std::vector<SyncConflict>& conflicts) {
    std::optional<ItemBody> merged_reference;
    if (!local) {
        if (entry) report(conflicts, ConflictResolution::Restored, remote);
        vault_put_item(data, std::move(remote));
    } else if (entry && !changed) {
        vault_put_item(data, std::move(remote));
    } else {
        // The remote item as this vault would hold it: the local item set
        // filters references to unsynced keys, and putting carries them over.
        model::VaultData scratch = vault::vault_data_clone(data);
        vault_put_item(scratch, remote);
        std::optional<ItemBody> as_held = vault::sync_local_item(scratch, item.id);
        std::optional<ItemBody> merged;
        if (as_held && vault::sync_item_hash(*as_held) == vault::sync_item_hash(*local)) {
            vault_put_item(data, std::move(remote));
        } else if (as_held &&
                   (merged = sync_merge_item(entry ? entry->base : std::nullopt, *local, *as_held))) {
            vault_put_item(data, std::move(*merged));
            merged_reference = std::move(as_held);
        } else {
            const bool copied = sync_conflict_copy(data, *local, copy_suffix);
            report(conflicts, copied ? ConflictResolution::KeptBoth : ConflictResolution::Replaced, *local);
            vault_put_item(data, std::move(remote));
        }
    }
    // A merged item is recorded with the remote side's hash, so it differs
    // from its entry and goes out in the next push.
    std::optional<ItemBody> reference =
        merged_reference ? std::move(merged_reference) : vault::sync_local_item(data, item.id);
    if (reference) data.synced.insert_or_assign(item.id, synced_of(item.rev, *reference));
}

bool same_entry_listed(const model::KnownHosts& list, const model::KnownHost& entry) {
    return std::ranges::find(list, entry) != list.end();
}

}  // namespace

std::string_view conflict_resolution_name(ConflictResolution resolution) {
    switch (resolution) {
        case ConflictResolution::KeptBoth:
            return "kept_both";
        case ConflictResolution::KeptEdited:
            return "kept_edited";
        case ConflictResolution::Restored:
            return "restored";
        case ConflictResolution::Replaced:
            return "replaced";
    }
    return {};
}

Result<PageResult> sync_merge_remote(vault::Vault& vault, const std::vector<PulledItem>& items,
                                     std::uint64_t page_cursor, bool last, cloud::SealKey vault_key,
                                     std::string_view copy_suffix) {
    vault::VaultEdit edit(vault);
    auto& data = edit.data();
    PageResult result;
    result.last = last;
    for (const auto& item : items) {
        std::optional<model::Synced> entry;
        if (auto found = data.synced.find(item.id); found != data.synced.end()) entry = found->second;
        if (entry && item.rev <= entry->rev) continue;  // this revision (or a newer one) is here already

        std::optional<ItemBody> local = vault::sync_local_item(data, item.id);
        const bool changed =
            local ? (!entry || vault::sync_item_hash(*local) != entry->hash) : entry.has_value();
        ++result.pulled;

        if (item.deleted) {
            apply_deletion(data, item, local, entry, changed, result.conflicts);
            continue;
        }
        auto remote = open_item(item, vault_key);
        if (!remote) continue;
        apply_present(data, item, std::move(*remote), local, entry, changed, copy_suffix, result.conflicts);
    }
    if (last) vault_drop_dangling_refs(data);
    if (data.cloud) data.cloud->cursor = std::max(data.cloud->cursor, page_cursor);
    TRY(edit.save());
    return result;
}

Result<PageResult> sync_apply_pulled(vault::Vault& vault, const std::vector<PulledItem>& items,
                                     std::uint64_t page_cursor, bool last, cloud::SealKey vault_key,
                                     std::string_view copy_suffix) {
    const model::KnownHosts before = vault.data.host_keys;
    PageResult result = TRY(sync_merge_remote(vault, items, page_cursor, last, vault_key, copy_suffix));
    const model::KnownHosts& after = vault.data.host_keys;
    for (const auto& entry : after)
        if (!same_entry_listed(before, entry)) result.host_key_changes.push_back(HostKeyUpsert{entry});
    for (const auto& entry : before) {
        const bool still = std::ranges::any_of(after, [&](const model::KnownHost& e) {
            return vault::known_host_matches(e, entry.host, entry.port);
        });
        if (!still) result.host_key_changes.push_back(HostKeyRemoval{entry.host, entry.port});
    }
    return result;
}

}  // namespace kelvo::sync
