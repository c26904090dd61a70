#pragma once
// Group, identity, key, snippet and settings operations on the open vault, with
// the same pattern as the host operations: input checks, rollback copy, linear
// lookups, one "now" per operation, rewrite of vault.bin.

#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/json/value.h"
#include "core/model/records.h"
#include "core/vault/catalogue_inputs.h"
#include "core/vault/vault.h"
#include "core/vault/views.h"

namespace kelvo::vault {

// The name as vault_group_save stores it: trimmed, and not empty.
Result<std::string> group_name_check(std::string_view name);
Result<model::Group> vault_group_save(Vault& vault, const GroupInput& input);
// Children and hosts of the removed group move up to its parent.
Result<void> vault_group_delete(Vault& vault, const Uuid& group_id);

Result<IdentityView> vault_identity_save(Vault& vault, const IdentityInput& input);
Result<void> vault_identity_delete(Vault& vault, const Uuid& identity_id);

// The key arrives complete; KeyExists (with the stored label) for a fingerprint
// already in the keychain.
Result<KeyView> vault_key_add(Vault& vault, model::SshKey key);
Result<KeyView> vault_key_rename(Vault& vault, const Uuid& key_id, std::string_view label);
Result<KeyView> vault_key_set_sync(Vault& vault, const Uuid& key_id, bool sync);
Result<void> vault_key_delete(Vault& vault, const Uuid& key_id);

Result<model::Snippet> vault_snippet_save(Vault& vault, const SnippetInput& input);
// Hosts that started with the snippet lose it.
Result<void> vault_snippet_delete(Vault& vault, const Uuid& snippet_id);
Result<model::Snippet> vault_snippet_set_targets(Vault& vault, const Uuid& snippet_id,
                                                 const std::vector<Uuid>& host_ids);

// Writes nothing when the value equals the stored one (1 and 1.0 differ).
Result<void> vault_settings_save(Vault& vault, json::Value settings);

}  // namespace kelvo::vault
