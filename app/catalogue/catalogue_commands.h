#pragma once
// The bodies of the catalogue, history, known-host and vault recovery
// commands: each calls one state operation and writes its result.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/payload/reply_json.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "app/state/vault_ops.h"
#include "core/error/error.h"
#include "core/json/value.h"
#include "core/model/uuid.h"
#include "core/vault/catalogue_inputs.h"

namespace kelvo::app::catalogue {

using model::Uuid;
using payload::JsonText;

Result<std::optional<std::string>> host_password(state::AppState& state, Uuid id);
Result<std::optional<std::string>> identity_password(state::AppState& state, Uuid id);
Result<JsonText> vault_snapshot(state::AppState& state);
Result<JsonText> host_shared_credentials(state::AppState& state, Uuid id);

Result<JsonText> host_save(state::AppState& state, vault::HostInput input);
Result<JsonText> host_duplicate(state::AppState& state, Uuid id, std::string suffix);
Result<JsonText> host_move(state::AppState& state, Uuid id, std::optional<Uuid> group_id);
Result<JsonText> host_pin(state::AppState& state, Uuid id, bool pinned);
Result<JsonText> host_set_forwards(state::AppState& state, Uuid id,
                                   std::vector<vault::PortForwardInput> forwards);
Result<bool> host_assign_key(state::AppState& state, Uuid host_id, Uuid key_id);
Result<JsonText> host_gather_credentials(state::AppState& state, Uuid id, std::string label);
// Deletes the host, then its history; a history failure does not fail the command.
Result<void> host_delete(state::AppState& state, Uuid id);

Result<JsonText> group_save(state::AppState& state, vault::GroupInput input);
Result<void> group_delete(state::AppState& state, Uuid id);
Result<JsonText> identity_save(state::AppState& state, vault::IdentityInput input);
Result<void> identity_delete(state::AppState& state, Uuid id);
Result<JsonText> key_rename(state::AppState& state, Uuid id, std::string label);
Result<JsonText> key_set_sync(state::AppState& state, Uuid id, bool sync);
Result<void> key_delete(state::AppState& state, Uuid id);
Result<JsonText> snippet_save(state::AppState& state, vault::SnippetInput input);
Result<JsonText> snippet_targets(state::AppState& state, Uuid id, std::vector<Uuid> targets);
Result<void> snippet_delete(state::AppState& state, Uuid id);
Result<void> settings_save(state::AppState& state, json::Value settings);

Result<void> history_clear(state::AppState& state, std::optional<Uuid> host_id);
Result<JsonText> history_frequent(state::AppState& state, std::uint64_t limit);
Result<void> history_record(state::AppState& state, Uuid host_id, std::string command);
Result<JsonText> history_suggest(state::AppState& state, Uuid host_id, std::string typed,
                                 std::uint64_t limit);

// The shell script that adds the stored key to a server's authorized_keys,
// for the user to run by hand; nothing is sent anywhere.
Result<std::string> key_install_script(state::AppState& state, Uuid key_id);

Result<JsonText> known_hosts_list(state::AppState& state);
Result<bool> known_host_forget(state::AppState& state, std::string host, std::uint16_t port);

// Starts over with a new, empty vault: the old vault.bin, master.key and
// history.bin go to the recycle bin first. Only for a vault whose key is
// missing or that cannot be decrypted.
Result<void> vault_replace(state::AppState& state);

// Keeps a secret typed at a connection prompt and tells the front-end to
// reload; a failure is not reported anywhere.
void remember_secret(shell::WindowShell& app, state::AppState& state, state::RememberedSecret secret);

}  // namespace kelvo::app::catalogue
