#pragma once
// The three-way merge of a pulled item with the local one, the conflict copy
// that keeps the local side when they cannot be merged, and the edits through
// which pulled items reach the vault document. None of them saves: the caller
// holds the rollback copy and saves once.

#include <optional>
#include <string_view>

#include "core/json/value.h"
#include "core/model/records.h"

namespace kelvo::sync {

// Merges local and remote against base; `key` is the name of the member these
// values belong to (empty at the top). No value means a conflict.
std::optional<json::Value> json_merge3(const std::optional<json::Value>& base, const json::Value& local,
                                       const json::Value& remote, std::string_view key);

// Two trusted keys: the later added wins. Keys never merge, other kinds merge
// member by member through their value form.
std::optional<model::ItemBody> sync_merge_item(const std::optional<json::Value>& base,
                                               const model::ItemBody& local, const model::ItemBody& remote);

// "<name> <suffix>" trimmed, for the record that keeps the local side of a
// conflict.
std::string conflict_copy_name(std::string_view base_name, std::string_view suffix);

// Appends the local record under a new id with the suffixed name. Keys,
// settings and trusted keys get no copy: false.
bool sync_conflict_copy(model::VaultData& data, model::ItemBody local, std::string_view suffix);

// Replaces the record with the item's id in place, or appends it.
void vault_put_item(model::VaultData& data, model::ItemBody item);
// Removes every record (and trusted key) with this item id; never the settings.
void vault_remove_item(model::VaultData& data, const model::Uuid& id);
// Clears references to groups, keys, identities, snippets and hosts that are gone.
void vault_drop_dangling_refs(model::VaultData& data);

}  // namespace kelvo::sync
