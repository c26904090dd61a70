#pragma once
// The vault seen as sync items: which records take part, their ids, and the
// content hash that tells whether one changed since it was last synced.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/records.h"

namespace kelvo::vault {

using LocalItems = std::map<model::Uuid, model::ItemBody>;

// The fixed id of the settings item: fifteen zero bytes and a 1.
model::Uuid settings_item_id();

// The first 16 bytes of SHA-256("host-key:" + ASCII-lowered host + ":" + port).
model::Uuid host_key_item_id(std::string_view host, std::uint16_t port);

// Hosts, groups, identities, keys with sync on, snippets, the settings (unless
// null) and the trusted host keys; references to keys kept off sync are cleared
// in the copies. A later item under the same id replaces an earlier one.
LocalItems sync_local_items(const model::VaultData& data);

// The one item of sync_local_items under `id`, without building the others.
std::optional<model::ItemBody> sync_local_item(const model::VaultData& data, const model::Uuid& id);

// The name a conflict report shows: a host's label or else its address, an
// identity's label or else its user name, a group's, key's or snippet's own
// name, a trusted key's host; empty for the settings.
std::string sync_item_name(const model::ItemBody& body);

// A trusted key entry for this host and port: host equal ignoring the case of
// ASCII letters, port equal.
bool known_host_matches(const model::KnownHost& entry, std::string_view host, std::uint16_t port);

// SHA-256 of the compact body with its time stamp zeroed, as 64 lower-case hex
// digits.
std::string sync_item_hash(const model::ItemBody& body);

// Local items without an entry or whose hash differs, plus entries whose item
// is gone.
std::uint64_t sync_pending_count(const model::VaultData& data);

}  // namespace kelvo::vault
