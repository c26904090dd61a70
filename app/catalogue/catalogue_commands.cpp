/*
 * Runs the catalogue, history, known-host and vault recovery commands against the shared AppState
 * and shapes their results for the front-end. Where a result needs JSON, one small helper applies
 * the matching writer and lets an error through unchanged; passwords, flags and empty results go
 * back as the state layer gives them. History rows are first copied into payload types, since
 * their JSON writers take those. The known hosts are read and changed here under the mutex kept
 * beside their store. Vault replacement is the one long sequence: its checks, the move to the bin
 * and the reopening run under a single hold of the vault lock.
 */
#include "app/catalogue/catalogue_commands.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "app/payload/file_payloads.h"
#include "app/shell/event_emit.h"
#include "core/known_hosts/known_hosts.h"
#include "core/ssh/key_install.h"
#include "core/vault/views.h"

namespace kelvo::app::catalogue {

namespace {

// Takes the result as an rvalue so that the error can be moved out. The writer runs on success
// alone and sees the value as an lvalue, and its text is complete before the temporary result is
// destroyed.
template <class T, class W>
Result<JsonText> written(Result<T>&& result, W&& writer) {
    if (!result) return std::unexpected(std::move(result).error());
    return JsonText{writer(*result)};
}

}  // namespace

// The nested type keeps two answers apart: an empty optional is a success without a password, an
// error is a failed lookup.
Result<std::optional<std::string>> host_password(state::AppState& state, Uuid id) {
    // The namespace must be spelled out because this function has the same name. The parameter
    // called state does not get in the way: a name before :: is looked up among namespaces and
    // types, not variables.
    return state::host_password(state, id);
}

Result<std::optional<std::string>> identity_password(state::AppState& state, Uuid id) {
    return state::identity_password(state, id);
}

// Stored passwords are meant to stay out of this text; a page that needs one asks for it through
// host_password.
Result<JsonText> vault_snapshot(state::AppState& state) {
    return written(state::vault_snapshot(state), vault::vault_snapshot_to_json);
}

Result<JsonText> host_shared_credentials(state::AppState& state, Uuid id) {
    return written(state::host_shared_credentials(state, id), vault::shared_credentials_to_json);
}

// The reply is the view of the saved host with its id, which is how the front-end learns the id of
// a new host.
Result<JsonText> host_save(state::AppState& state, vault::HostInput input) {
    return written(state::host_save(state, std::move(input)), vault::ipc_host_view_to_json);
}

Result<JsonText> host_duplicate(state::AppState& state, Uuid id, std::string suffix) {
    return written(state::host_duplicate(state, id, std::move(suffix)), vault::ipc_host_view_to_json);
}

Result<JsonText> host_move(state::AppState& state, Uuid id, std::optional<Uuid> group_id) {
    return written(state::host_move(state, id, group_id), vault::ipc_host_view_to_json);
}

Result<JsonText> host_pin(state::AppState& state, Uuid id, bool pinned) {
    return written(state::host_pin(state, id, pinned), vault::ipc_host_view_to_json);
}

Result<JsonText> host_set_forwards(state::AppState& state, Uuid id,
                                   std::vector<vault::PortForwardInput> forwards) {
    return written(state::host_set_forwards(state, id, std::move(forwards)), vault::ipc_host_view_to_json);
}

// Replies with the bare flag and no host view, so a caller that shows the host has to read it
// again.
Result<bool> host_assign_key(state::AppState& state, Uuid host_id, Uuid key_id) {
    return state::host_assign_key(state, host_id, key_id);
}

// Writes an identity view, unlike the host commands above: the reply describes the identity and
// not the host named by id.
Result<JsonText> host_gather_credentials(state::AppState& state, Uuid id, std::string label) {
    return written(state::host_gather_credentials(state, id, std::move(label)),
                   vault::ipc_identity_view_to_json);
}

Result<void> host_delete(state::AppState& state, Uuid id) {
    // An error leaves here, before the history is touched. Deleting the same host twice therefore
    // answers "host not found" the second time and forgets nothing more.
    TRY(state::state_host_delete(state, id));
    // The vault lock is released before the history lock is taken. A history
    // that cannot be rewritten keeps the commands; the host is gone either way.
    (void)state::state_history_forget_host(state, id);
    return {};
}

Result<JsonText> group_save(state::AppState& state, vault::GroupInput input) {
    return written(state::group_save(state, std::move(input)), vault::ipc_group_to_json);
}

Result<void> group_delete(state::AppState& state, Uuid id) {
    return state::group_delete(state, id);
}

Result<JsonText> identity_save(state::AppState& state, vault::IdentityInput input) {
    return written(state::identity_save(state, std::move(input)), vault::ipc_identity_view_to_json);
}

Result<void> identity_delete(state::AppState& state, Uuid id) {
    return state::identity_delete(state, id);
}

Result<JsonText> key_rename(state::AppState& state, Uuid id, std::string label) {
    return written(state::key_rename(state, id, std::move(label)), vault::ipc_key_view_to_json);
}

Result<JsonText> key_set_sync(state::AppState& state, Uuid id, bool sync) {
    return written(state::key_set_sync(state, id, sync), vault::ipc_key_view_to_json);
}

Result<void> key_delete(state::AppState& state, Uuid id) {
    return state::key_delete(state, id);
}

Result<JsonText> snippet_save(state::AppState& state, vault::SnippetInput input) {
    return written(state::snippet_save(state, std::move(input)), vault::ipc_snippet_to_json);
}

Result<JsonText> snippet_targets(state::AppState& state, Uuid id, std::vector<Uuid> targets) {
    return written(state::snippet_targets(state, id, std::move(targets)), vault::ipc_snippet_to_json);
}

Result<void> snippet_delete(state::AppState& state, Uuid id) {
    return state::snippet_delete(state, id);
}

Result<void> settings_save(state::AppState& state, json::Value settings) {
    return state::settings_save(state, std::move(settings));
}

Result<void> history_clear(state::AppState& state, std::optional<Uuid> host_id) {
    return state::history_clear(state, host_id);
}

Result<JsonText> history_frequent(state::AppState& state, std::uint64_t limit) {
    std::vector<payload::FrequentCommand> out;
    // The row is filled by position, so the order must match the fields of FrequentCommand; count
    // and hosts swapped could still compile and would show wrong numbers.
    for (auto& c : state::history_frequent(state, limit))
        out.push_back({std::move(c.command), c.count, c.hosts, c.last_used});
    return JsonText{payload::frequent_commands_to_json(out)};
}

Result<void> history_record(state::AppState& state, Uuid host_id, std::string command) {
    return state::history_record(state, host_id, command);
}

// With "systemctl status" recorded on this host, typed "systemctl" and limit 5 give one row whose
// this_host is true.
Result<JsonText> history_suggest(state::AppState& state, Uuid host_id, std::string typed,
                                 std::uint64_t limit) {
    std::vector<payload::HistorySuggestion> out;
    for (auto& s : state::state_history_suggest(state, host_id, typed, limit))
        out.push_back({std::move(s.command), s.this_host});
    return JsonText{payload::history_suggestions_to_json(out)};
}

Result<std::string> key_install_script(state::AppState& state, Uuid key_id) {
    // An id that is not in the vault ends the command here with "key not found".
    auto key = TRY(state::state_key_copy(state, key_id));
    // The label goes in after a fixed prefix, so "laptop" becomes "kelvo-laptop". A malformed
    // public key comes back as an error of this call.
    return ssh::public_key_line(key.public_key, "kelvo-" + key.label);
}

// The list is copied under the mutex and written as JSON after the inner block has released it, so
// a long list does not hold up a connection that wants to check a host.
Result<JsonText> known_hosts_list(state::AppState& state) {
    std::vector<model::KnownHost> copies;
    {
        auto& shared = *state.known_hosts();
        std::lock_guard lock(shared.mutex);
        copies = shared.store.hosts;
    }
    return JsonText{payload::known_hosts_list_to_json(copies)};
}

Result<bool> known_host_forget(state::AppState& state, std::string host, std::uint16_t port) {
    auto& shared = *state.known_hosts();
    // Held across the removal and the write, so two forgets cannot interleave.
    std::lock_guard lock(shared.mutex);
    // False means that no entry matched, which is a success and not an error.
    return known_hosts::known_hosts_forget(shared.store, host, port);
}

Result<void> vault_replace(state::AppState& state) {
    // Held to the end, so nobody who takes this lock can open or use the vault between the checks,
    // the move and the reopening.
    auto lock = state.vault_lock();
    if (state.vault_is_open(lock)) return std::unexpected(Error::invalid("the vault is open"));
    // Replacing is offered for a lost key or a vault that cannot be decrypted.
    // A vault of a newer version or one that merely could not be read this
    // time is still the user's data: it must not go to the recycle bin.
    auto failure = state.vault_failure();
    // A vault that is neither open nor marked as failed is refused as well. A failure of
    // "vault_format", for example, matches neither code and stops here with the files untouched.
    if (!failure || (failure->code != "vault_key_missing" && failure->code != "vault_decrypt"))
        return std::unexpected(
            Error::invalid("only a vault whose key is missing or that cannot be decrypted can be replaced"));

    // Collects just the names that exist: with master.key lost, the list is vault.bin and
    // history.bin. symlink_status looks at the name itself, so a link whose target is gone still
    // counts.
    std::vector<std::string> paths;
    for (const char* name : {"vault.bin", "master.key", "history.bin"}) {
        auto path = state.data_dir() / name;
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
            paths.push_back(path.string());
    }
    // One request for all the files, and before the reopening, which would otherwise find the old
    // vault still in place. If the move fails, TRY returns with the recorded failure unchanged. An
    // empty list makes no request.
    if (!paths.empty()) TRY(state.trash().trash_move(paths));
    state.vault_install(lock, state::open_data_dir(state.data_dir()));
    // Reopening can fail too, for example on a folder that cannot be written; the caller then gets
    // the new failure's message and not the old one.
    if (!state.vault_is_open(lock)) {
        auto now = state.vault_failure();
        return std::unexpected(Error::vault_unavailable(now ? now->message : std::string()));
    }
    return {};
}

void remember_secret(shell::WindowShell& app, state::AppState& state, state::RememberedSecret secret) {
    // The event goes out only after the secret was stored. It says that the vault changed and does
    // not carry the secret.
    if (state::state_remember_secret(state, std::move(secret))) shell::event_emit<payload::VaultChanged>(app);
}

}  // namespace kelvo::app::catalogue
