#pragma once
// Every read or edit of the catalogue and the history goes through one of
// these: take the lock, check that the store is open, run exactly one store
// operation, release. Validation, time stamps, the file write and its
// roll-back all happen inside the store operation, under the lock. Nothing
// here emits an event or logs.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/state/app_state.h"
#include "core/history/history.h"
#include "core/json/value.h"
#include "core/model/records.h"
#include "core/vault/catalogue_inputs.h"
#include "core/vault/views.h"

namespace kelvo::app::state {

using model::Uuid;

// A secret the user asked to keep at a connection prompt.
struct RememberUsername {
    Uuid host_id;
    std::string username;
};
struct RememberPassword {
    Uuid host_id;
    std::string password;
};
struct RememberPassphrase {
    Uuid key_id;
    std::string passphrase;
};
using RememberedSecret = std::variant<RememberUsername, RememberPassword, RememberPassphrase>;

// ---- vault (VaultUnavailable while no vault is open) ---------------------------

// The host's own inline password; none for identity credentials.
Result<std::optional<std::string>> host_password(AppState& state, const Uuid& id);
Result<std::optional<std::string>> identity_password(AppState& state, const Uuid& id);
Result<vault::VaultSnapshot> vault_snapshot(AppState& state);
Result<vault::SharedCredentialsResult> host_shared_credentials(AppState& state, const Uuid& id);
// A complete copy, private key and stored passphrase included.
Result<model::SshKey> state_key_copy(AppState& state, const Uuid& id);
// True for a stored account that is not revoked.
Result<bool> state_cloud_signed_in(AppState& state);

Result<vault::HostView> host_save(AppState& state, vault::HostInput input);
Result<vault::HostView> host_duplicate(AppState& state, const Uuid& id, std::string suffix);
Result<vault::HostView> host_move(AppState& state, const Uuid& id, std::optional<Uuid> group_id);
Result<vault::HostView> host_pin(AppState& state, const Uuid& id, bool pinned);
Result<vault::HostView> host_set_forwards(AppState& state, const Uuid& id, vault::PortForwardInputs forwards);
Result<bool> host_assign_key(AppState& state, const Uuid& host_id, const Uuid& key_id);
Result<vault::IdentityView> host_gather_credentials(AppState& state, const Uuid& id, std::string label);
Result<void> state_host_delete(AppState& state, const Uuid& id);
Result<bool> state_host_set_os(AppState& state, const Uuid& id, model::HostOs os);

Result<model::Group> group_save(AppState& state, vault::GroupInput input);
Result<void> group_delete(AppState& state, const Uuid& id);
Result<vault::IdentityView> identity_save(AppState& state, vault::IdentityInput input);
Result<void> identity_delete(AppState& state, const Uuid& id);
Result<vault::KeyView> state_key_add(AppState& state, model::SshKey key);
Result<vault::KeyView> key_rename(AppState& state, const Uuid& id, std::string label);
Result<vault::KeyView> key_set_sync(AppState& state, const Uuid& id, bool sync);
Result<void> key_delete(AppState& state, const Uuid& id);
Result<model::Snippet> snippet_save(AppState& state, vault::SnippetInput input);
Result<model::Snippet> snippet_targets(AppState& state, const Uuid& id, std::vector<Uuid> targets);
Result<void> snippet_delete(AppState& state, const Uuid& id);
Result<void> settings_save(AppState& state, json::Value settings);
Result<void> state_remember_secret(AppState& state, RememberedSecret secret);

// ---- history (an unopened history does nothing and is not an error) ------------

std::vector<history::HistorySuggestion> state_history_suggest(AppState& state, const Uuid& host_id,
                                                              std::string_view typed, std::size_t limit);
std::vector<history::FrequentCommand> history_frequent(AppState& state, std::size_t limit);
Result<void> history_record(AppState& state, const Uuid& host_id, std::string_view command);
Result<void> history_clear(AppState& state, std::optional<Uuid> host_id);
Result<void> state_history_forget_host(AppState& state, const Uuid& host_id);

}  // namespace kelvo::app::state
