/*
 * Records in the vault what has been synced and which cloud account is in use. Push results update
 * the entry of each item and the cursor; finishing a sync stamps the time and fills in missing
 * bases. Changes are made through a VaultEdit that ends in save(), so entries, cursor and account
 * stand or fall together.
 */
#include "core/vault/sync_book.h"

#include <algorithm>

#include "core/model/item_body.h"
#include "core/text/time.h"
#include "core/vault/sync_items.h"

namespace kelvo::vault {

Result<void> sync_apply_push_results(Vault& vault, const std::vector<OutgoingChange>& sent,
                                     const std::vector<PushOutcome>& outcomes) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    std::vector<std::uint64_t> accepted;
    for (const auto& outcome : outcomes) {
        // When the server holds no item either, the entry describes nothing and is dropped;
        // otherwise it stays as it was.
        if (const auto* refused = std::get_if<PushRefused>(&outcome)) {
            // The server kept its own item: the next pull brings it.
            if (!refused->has_item) data.synced.erase(refused->id);
            continue;
        }
        const auto& ok = std::get<PushAccepted>(outcome);
        // Collected before the lookup, so a revision counts for the cursor even when its id was
        // not among the sent changes.
        accepted.push_back(ok.rev);
        auto change = std::ranges::find_if(sent, [&](const OutgoingChange& c) { return c.id == ok.id; });
        if (change == sent.end()) continue;
        if (change->deleted) {
            data.synced.erase(ok.id);
            continue;
        }
        data.synced.insert_or_assign(ok.id, model::Synced{ok.rev, change->hash, change->base});
    }
    if (data.cloud) {
        // The cursor only moves over revisions that follow it without a gap.
        std::ranges::sort(accepted);
        for (std::uint64_t rev : accepted) {
            // From cursor 10, accepted 11, 12 and 14 lead to 12, as 13 may be a change still to be
            // pulled. A repeated revision also ends the walk.
            if (rev != data.cloud->cursor + 1) break;
            data.cloud->cursor = rev;
        }
    }
    return edit.save();
}

Result<void> sync_finish(Vault& vault) {
    VaultEdit edit(vault);
    auto& data = edit.data();
    if (data.cloud) data.cloud->last_sync_at = text::unix_millis();
    LocalItems items = sync_local_items(data);
    for (auto& [id, entry] : data.synced) {
        if (entry.base) continue;
        auto item = items.find(id);
        if (item == items.end() || item->second.kind() == model::ItemKind::Key) continue;
        // An item edited since the push has another hash; storing it as the base would pass an
        // unpushed edit off as the synced state.
        if (sync_item_hash(item->second) != entry.hash) continue;
        entry.base = model::item_body_to_value(item->second);
    }
    return edit.save();
}

Result<void> vault_set_cloud_account(Vault& vault, std::optional<model::CloudAccount> account) {
    VaultEdit edit(vault);
    edit.data().cloud = std::move(account);
    // Revisions and hashes belong to the account they were made with, so they do not carry over to
    // another.
    edit.data().synced.clear();
    return edit.save();
}

Result<void> vault_update_cloud_account(Vault& vault, model::CloudAccount account) {
    VaultEdit edit(vault);
    edit.data().cloud = std::move(account);
    return edit.save();
}

Result<void> vault_mark_cloud_revoked(Vault& vault) {
    VaultEdit edit(vault);
    if (edit.data().cloud) edit.data().cloud->revoked = true;
    return edit.save();
}

Result<void> vault_set_host_keys(Vault& vault, const model::KnownHosts& trusted) {
    const auto& hosts = vault.data.hosts;
    auto catalogue_has = [&](const model::KnownHost& entry) {
        return std::ranges::any_of(
            hosts, [&](const model::Host& h) { return known_host_matches(entry, h.address, h.port); });
    };
    model::KnownHosts next;
    for (const auto& entry : vault.data.host_keys)
        if (catalogue_has(entry)) next.push_back(entry);
    for (const auto& host : hosts) {
        // The order of trusted matters: the first key that matches the host wins.
        auto first = std::ranges::find_if(trusted, [&](const model::KnownHost& t) {
            return known_host_matches(t, host.address, host.port);
        });
        // Old entries go before the trusted one is added, so a host without a trusted key loses
        // its entry and a changed key leaves no second one.
        std::erase_if(
            next, [&](const model::KnownHost& e) { return known_host_matches(e, host.address, host.port); });
        if (first == trusted.end()) continue;
        const bool held = std::ranges::any_of(
            next, [&](const model::KnownHost& e) { return known_host_matches(e, first->host, first->port); });
        if (!held) next.push_back(*first);
    }
    // Returns before a VaultEdit exists, so an unchanged list does not rewrite the file.
    if (next == vault.data.host_keys) return {};
    VaultEdit edit(vault);
    edit.data().host_keys = std::move(next);
    return edit.save();
}

}  // namespace kelvo::vault
