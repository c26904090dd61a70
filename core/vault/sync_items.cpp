/*
 * Turns a vault document into a map of items keyed by UUID, and tells by hash which of them differ
 * from what was last synced. sync_local_items builds the whole map, while sync_local_item finds
 * one id by walking the same sources, so a change to a filter, the order or the clearing of key
 * references has to be made in both. sync_pending_count hashes the items of that map and compares
 * them with data.synced in both directions. The document comes in as const: cleared references and
 * zeroed time stamps exist only in copies.
 */
#include "core/vault/sync_items.h"

#include <algorithm>
#include <array>

#include <sodium.h>

#include "core/error/secret_bytes.h"
#include "core/model/item_body.h"
#include "core/text/case.h"
#include "core/text/hex.h"

namespace kelvo::vault {

namespace {

using Digest = std::array<std::uint8_t, crypto_hash_sha256_BYTES>;

Digest sha256(std::string_view bytes) {
    sodium_ready();
    Digest digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

// A reference to a key that stays off sync is not carried; a key the vault
// does not hold is kept as it is.
void drop_unsynced_key(std::optional<model::Uuid>& key_id, const model::SshKeys& keys) {
    if (!key_id) return;
    for (const auto& key : keys) {
        // The first key with this id decides. Returning right after the reset also matters:
        // another pass of the loop would read *key_id from an empty optional.
        if (key.id != *key_id) continue;
        if (!key.sync) key_id.reset();
        return;
    }
}

}  // namespace

model::Uuid settings_item_id() {
    model::Uuid id;
    // Only the last byte is written, so the fixed id depends on a Uuid starting out as all zeros.
    id.bytes[15] = 1;
    return id;
}

model::Uuid host_key_item_id(std::string_view host, std::uint16_t port) {
    // "Alpha" and "alpha" on port 22 both become "host-key:alpha:22" and so share an id, while
    // port 2222 gives another. Any change to this text moves the trusted keys to new ids, and
    // sync_pending_count would then count each synced one twice: the new id as unsynced, the old
    // one as gone.
    std::string text = "host-key:";
    text += text::ascii_lowercase(host);
    text += ':';
    text += std::to_string(port);
    Digest digest = sha256(text);
    model::Uuid id;
    std::copy_n(digest.begin(), id.bytes.size(), id.bytes.begin());
    return id;
}

LocalItems sync_local_items(const model::VaultData& data) {
    LocalItems items;
    auto put = [&](const model::Uuid& id, auto record) {
        items.insert_or_assign(id, model::ItemBody{std::move(record)});
    };
    // Taken by value, so that a key reference is cleared in the copy and stays in the document.
    for (auto host : data.hosts) {
        if (auto* own = std::get_if<model::HostAuthInline>(&host.auth))
            drop_unsynced_key(own->key_id, data.keys);
        // put takes its id by reference, so the id is copied out first; otherwise it would point
        // into the record being moved from.
        const auto id = host.id;
        put(id, std::move(host));
    }
    for (const auto& group : data.groups) put(group.id, group);
    for (auto identity : data.identities) {
        drop_unsynced_key(identity.key_id, data.keys);
        const auto id = identity.id;
        put(id, std::move(identity));
    }
    for (const auto& key : data.keys)
        if (key.sync) put(key.id, key);
    for (const auto& snippet : data.snippets) put(snippet.id, snippet);
    if (!data.settings.is_null()) put(settings_item_id(), data.settings);
    for (const auto& known : data.host_keys) put(host_key_item_id(known.host, known.port), known);
    return items;
}

std::optional<model::ItemBody> sync_local_item(const model::VaultData& data, const model::Uuid& id) {
    // The same sources in the same order as sync_local_items: the last match wins.
    std::optional<model::ItemBody> found;
    for (const auto& host : data.hosts) {
        // No loop here stops at a match, because a later record with the same id has to replace an
        // earlier one, as insert_or_assign does in the full map.
        if (host.id != id) continue;
        model::Host copy = host;
        if (auto* own = std::get_if<model::HostAuthInline>(&copy.auth))
            drop_unsynced_key(own->key_id, data.keys);
        found = model::ItemBody{std::move(copy)};
    }
    for (const auto& group : data.groups)
        if (group.id == id) found = model::ItemBody{group};
    for (const auto& identity : data.identities) {
        if (identity.id != id) continue;
        model::Identity copy = identity;
        drop_unsynced_key(copy.key_id, data.keys);
        found = model::ItemBody{std::move(copy)};
    }
    for (const auto& key : data.keys)
        if (key.sync && key.id == id) found = model::ItemBody{key};
    for (const auto& snippet : data.snippets)
        if (snippet.id == id) found = model::ItemBody{snippet};
    if (!data.settings.is_null() && id == settings_item_id()) found = model::ItemBody{data.settings};
    // The id of a trusted key is derived, not stored, so this costs one SHA-256 per entry, even if
    // an earlier source has already matched.
    for (const auto& known : data.host_keys)
        if (host_key_item_id(known.host, known.port) == id) found = model::ItemBody{known};
    // Empty when no source has the id, which includes the id of a key with sync off.
    return found;
}

std::string sync_item_name(const model::ItemBody& body) {
    return std::visit(
        [](const auto& record) -> std::string {
            using T = std::remove_cvref_t<decltype(record)>;
            // The branches are chosen at compile time. A record type added to the variant would
            // fall into the last one and get an empty name without a compile error.
            if constexpr (std::is_same_v<T, model::Host>)
                return record.label.empty() ? record.address : record.label;
            else if constexpr (std::is_same_v<T, model::Identity>)
                return record.label.empty() ? record.username : record.label;
            else if constexpr (std::is_same_v<T, model::Group> || std::is_same_v<T, model::Snippet>)
                return record.name;
            else if constexpr (std::is_same_v<T, model::SshKey>)
                return record.label;
            else if constexpr (std::is_same_v<T, model::KnownHost>)
                return record.host;
            else
                return {};
        },
        body.data);
}

bool known_host_matches(const model::KnownHost& entry, std::string_view host, std::uint16_t port) {
    // Ignores case just as host_key_item_id does, so two entries that match the same host and port
    // also share an item id.
    return entry.port == port && text::ascii_equal_ignoring_case(entry.host, host);
}

std::string sync_item_hash(const model::ItemBody& body) {
    model::ItemBody copy = body;
    std::visit(
        [](auto& record) {
            using T = std::remove_cvref_t<decltype(record)>;
            // Zeroing the stamp keeps a record that was saved again with the same content from
            // counting as changed. Trusted keys carry added_at in place of updated_at, and the
            // settings, a plain JSON value, have neither.
            if constexpr (std::is_same_v<T, model::KnownHost>)
                record.added_at = 0;
            else if constexpr (!std::is_same_v<T, json::Value>)
                record.updated_at = 0;
        },
        copy.data);
    // The text holds secrets (passwords, private keys): wipe it after hashing.
    std::string text;
    model::item_body_write_json(copy, text);
    Digest digest = sha256(text);
    secret_wipe(text);
    return text::hex_encode(digest);
}

std::uint64_t sync_pending_count(const model::VaultData& data) {
    LocalItems items = sync_local_items(data);
    std::uint64_t count = 0;
    // With local items A, B and C, and synced entries for A (same hash), B (other hash) and D,
    // this loop counts B and C and the next one counts D, giving 3.
    for (const auto& [id, body] : items) {
        auto entry = data.synced.find(id);
        if (entry == data.synced.end() || entry->second.hash != sync_item_hash(body)) ++count;
    }
    // Also catches a key whose sync was turned off after it had been synced. Only ids without a
    // local item count here, so nothing is counted in both loops.
    for (const auto& [id, entry] : data.synced)
        if (!items.contains(id)) ++count;
    return count;
}

}  // namespace kelvo::vault
