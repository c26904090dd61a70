/*
 * Compares the local items with what was last synced and builds the changes to send: sealed
 * contents for new or edited items first, then deletions. It only reads the vault data, so calling
 * it again returns the same items until data.synced is updated.
 */
#include "core/sync/outgoing.h"

#include <span>
#include <string>

#include "core/error/secret_bytes.h"
#include "core/model/item_body.h"
#include "core/vault/sync_items.h"

namespace kelvo::sync {

Result<std::vector<vault::OutgoingChange>> sync_outgoing_changes(const model::VaultData& data,
                                                                 cloud::SealKey vault_key,
                                                                 std::size_t limit) {
    std::vector<vault::OutgoingChange> out;
    const vault::LocalItems items = vault::sync_local_items(data);
    for (const auto& [id, body] : items) {
        // Both loops share the limit; what does not fit is left for a later call, deletions last.
        if (out.size() >= limit) return out;
        auto entry = data.synced.find(id);
        std::string hash = vault::sync_item_hash(body);
        if (entry != data.synced.end() && entry->second.hash == hash) continue;

        // The text holds the record's secrets: wiped once it is sealed.
        std::string text;
        model::item_body_write_json(body, text);
        auto sealed = cloud::seal(vault_key, cloud::item_associated_data(id),
                                  std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        // Wiped before the result is checked, so a failed seal leaves no plain text behind either.
        secret_wipe(text);
        if (!sealed) return std::unexpected(std::move(sealed).error());

        vault::OutgoingChange change;
        change.id = id;
        // Revision 0 marks an item with no synced entry.
        change.base_rev = entry != data.synced.end() ? entry->second.rev : 0;
        change.blob = std::move(*sealed);
        change.hash = std::move(hash);
        // Keys go without a base because sync_merge_item never merges them.
        if (body.kind() != model::ItemKind::Key) change.base = model::item_body_to_value(body);
        out.push_back(std::move(change));
    }
    for (const auto& [id, entry] : data.synced) {
        if (out.size() >= limit) return out;
        // Synced before but no longer among the local items: this becomes a deletion.
        if (items.contains(id)) continue;
        vault::OutgoingChange change;
        change.id = id;
        change.base_rev = entry.rev;
        change.deleted = true;
        out.push_back(std::move(change));
    }
    return out;
}

}  // namespace kelvo::sync
