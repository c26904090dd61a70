/*
 * Gives the rest of the app its locked access to the two stores, the vault and the history. Each
 * vault function hands one lambda to `with_vault`, and each history function one to
 * `with_history`, so a whole lookup or edit runs as a single step. Reads copy what they need out
 * of the vault before the lambda ends, since references into it must not outlive the call. Edits
 * forward to one store operation and return its result unchanged. Remembering a typed secret takes
 * a further step after the vault call: the function's own copy is wiped.
 */
#include "app/state/vault_ops.h"

#include <algorithm>
#include <utility>

#include "core/error/secret_bytes.h"
#include "core/vault/catalogue_ops.h"
#include "core/vault/credentials.h"
#include "core/vault/host_ops.h"

namespace kelvo::app::state {

namespace {

// Linear search returning a pointer into the vault's own vector, or null when no item has the id.
// The pointer holds only inside the `with_vault` lambda and while the list does not change, so
// callers copy from it before returning. With duplicate ids the first one wins.
template <class T>
const T* find_by_id(const std::vector<T>& list, const Uuid& id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& item) { return item.id == id; });
    return it == list.end() ? nullptr : &*it;
}

}  // namespace

// There are three outcomes to tell apart: an unknown id is a not_found error, a host whose auth is
// not inline gives a successful empty optional, and an inline host gives a copy of its password
// field.
Result<std::optional<std::string>> host_password(AppState& state, const Uuid& id) {
    return state.with_vault([&](vault::Vault& v) -> Result<std::optional<std::string>> {
        const model::Host* host = find_by_id(v.data.hosts, id);
        if (!host) return std::unexpected(Error::not_found("host"));
        // An identity's password is that identity's to hand out, not the host's.
        if (const auto* own = std::get_if<model::HostAuthInline>(&host->auth)) return own->password;
        // Success with no value, not a failure: the host exists but holds no password of its own.
        return std::nullopt;
    });
}

Result<std::optional<std::string>> identity_password(AppState& state, const Uuid& id) {
    // The return type is spelled out because the lambda returns both an error and a password, from
    // which no single type could be deduced.
    return state.with_vault([&](vault::Vault& v) -> Result<std::optional<std::string>> {
        const model::Identity* identity = find_by_id(v.data.identities, id);
        if (!identity) return std::unexpected(Error::not_found("identity"));
        return identity->password;
    });
}

Result<vault::VaultSnapshot> vault_snapshot(AppState& state) {
    // `vault_snapshot_build` yields a plain snapshot, so the declared return type is what wraps it
    // in a Result.
    return state.with_vault(
        [](vault::Vault& v) -> Result<vault::VaultSnapshot> { return vault::vault_snapshot_build(v); });
}

Result<vault::SharedCredentialsResult> host_shared_credentials(AppState& state, const Uuid& id) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_host_shared_credentials(v, id); });
}

Result<model::SshKey> state_key_copy(AppState& state, const Uuid& id) {
    return state.with_vault([&](vault::Vault& v) -> Result<model::SshKey> {
        const model::SshKey* key = find_by_id(v.data.keys, id);
        if (!key) return std::unexpected(Error::not_found("key"));
        // Copies the whole record while the vault is still held, so the caller's key stays valid
        // if the stored one is later changed or deleted.
        return *key;
    });
}

Result<bool> state_cloud_signed_in(AppState& state) {
    return state.with_vault([](vault::Vault& v) -> Result<bool> {
        auto snapshot = vault::vault_snapshot_build(v);
        // The order matters: `revoked` is read only once an account is known to exist. No account
        // gives false, an account with `revoked` set gives false, and one without it gives true. A
        // closed vault is an error rather than false.
        return snapshot.cloud.has_value() && !snapshot.cloud->revoked;
    });
}

Result<vault::HostView> host_save(AppState& state, vault::HostInput input) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_host_save(v, input); });
}

Result<vault::HostView> host_duplicate(AppState& state, const Uuid& id, std::string suffix) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_host_duplicate(v, id, suffix); });
}

Result<vault::HostView> host_move(AppState& state, const Uuid& id, std::optional<Uuid> group_id) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_host_move(v, id, group_id); });
}

Result<vault::HostView> host_pin(AppState& state, const Uuid& id, bool pinned) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_host_pin(v, id, pinned); });
}

Result<vault::HostView> host_set_forwards(AppState& state, const Uuid& id,
                                          vault::PortForwardInputs forwards) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_host_set_forwards(v, id, forwards); });
}

Result<bool> host_assign_key(AppState& state, const Uuid& host_id, const Uuid& key_id) {
    return state.with_vault(
        [&](vault::Vault& v) { return vault::vault_host_assign_key(v, host_id, key_id); });
}

Result<vault::IdentityView> host_gather_credentials(AppState& state, const Uuid& id, std::string label) {
    return state.with_vault(
        [&](vault::Vault& v) { return vault::vault_host_gather_credentials(v, id, label); });
}

// Runs the vault operation alone. The host's commands sit in the separate history store, which
// `state_history_forget_host` handles.
Result<void> state_host_delete(AppState& state, const Uuid& id) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_host_delete(v, id); });
}

Result<bool> state_host_set_os(AppState& state, const Uuid& id, model::HostOs os) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_host_set_os(v, id, os); });
}

Result<model::Group> group_save(AppState& state, vault::GroupInput input) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_group_save(v, input); });
}

Result<void> group_delete(AppState& state, const Uuid& id) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_group_delete(v, id); });
}

Result<vault::IdentityView> identity_save(AppState& state, vault::IdentityInput input) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_identity_save(v, input); });
}

Result<void> identity_delete(AppState& state, const Uuid& id) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_identity_delete(v, id); });
}

Result<vault::KeyView> state_key_add(AppState& state, model::SshKey key) {
    // `key` is this function's own parameter, so moving it on spares a second copy of the private
    // key and leaves a caller's lvalue untouched.
    return state.with_vault([&](vault::Vault& v) { return vault::vault_key_add(v, std::move(key)); });
}

Result<vault::KeyView> key_rename(AppState& state, const Uuid& id, std::string label) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_key_rename(v, id, label); });
}

Result<vault::KeyView> key_set_sync(AppState& state, const Uuid& id, bool sync) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_key_set_sync(v, id, sync); });
}

Result<void> key_delete(AppState& state, const Uuid& id) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_key_delete(v, id); });
}

Result<model::Snippet> snippet_save(AppState& state, vault::SnippetInput input) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_snippet_save(v, input); });
}

Result<model::Snippet> snippet_targets(AppState& state, const Uuid& id, std::vector<Uuid> targets) {
    return state.with_vault(
        [&](vault::Vault& v) { return vault::vault_snippet_set_targets(v, id, targets); });
}

Result<void> snippet_delete(AppState& state, const Uuid& id) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_snippet_delete(v, id); });
}

Result<void> settings_save(AppState& state, json::Value settings) {
    return state.with_vault(
        [&](vault::Vault& v) { return vault::vault_settings_save(v, std::move(settings)); });
}

Result<void> state_remember_secret(AppState& state, RememberedSecret secret) {
    // The result is held instead of returned at once, so that the wipe below also runs when the
    // vault is closed or the store refuses the edit.
    auto stored = state.with_vault([&](vault::Vault& v) -> Result<void> {
        return std::visit(
            [&](auto& s) -> Result<void> {
                using S = std::decay_t<decltype(s)>;
                // The branch is picked at compile time for each alternative. The final else stands
                // for RememberPassphrase, so a new alternative in the variant needs a branch of
                // its own both here and in the wipe below.
                if constexpr (std::is_same_v<S, RememberUsername>)
                    return vault::vault_remember_username(v, s.host_id, s.username);
                else if constexpr (std::is_same_v<S, RememberPassword>)
                    return vault::vault_remember_password(v, s.host_id, s.password);
                else
                    return vault::vault_remember_passphrase(v, s.key_id, s.passphrase);
            },
            secret);
    });
    // The typed secret now lives only in the vault document.
    std::visit(
        [](auto& s) {
            using S = std::decay_t<decltype(s)>;
            // `s` must be a reference, as a by-value parameter would wipe a temporary and leave
            // the secret in place. Only this function's copy is reached: a caller should move its
            // secret in, or wipe its own.
            if constexpr (std::is_same_v<S, RememberUsername>)
                secret_wipe(s.username);
            else if constexpr (std::is_same_v<S, RememberPassword>)
                secret_wipe(s.password);
            else
                secret_wipe(s.passphrase);
        },
        secret);
    return stored;
}

// Returns a plain list with no error channel, so an unopened history looks the same as one without
// matches.
std::vector<history::HistorySuggestion> state_history_suggest(AppState& state, const Uuid& host_id,
                                                              std::string_view typed, std::size_t limit) {
    return state.with_history(
        [&](history::History& h) { return history::history_prefix_matches(h, host_id, typed, limit); });
}

std::vector<history::FrequentCommand> history_frequent(AppState& state, std::size_t limit) {
    return state.with_history([&](history::History& h) { return history::history_most_used(h, limit); });
}

// Success does not prove that the command was stored, because an unopened history also reports
// success.
Result<void> history_record(AppState& state, const Uuid& host_id, std::string_view command) {
    return state.with_history(
        [&](history::History& h) { return history::history_add_command(h, host_id, command); });
}

Result<void> history_clear(AppState& state, std::optional<Uuid> host_id) {
    return state.with_history([&](history::History& h) { return history::history_forget(h, host_id); });
}

// The plain id converts to a filled optional, so this reaches the same `history_forget` as
// `history_clear` but can never pass it an empty one.
Result<void> state_history_forget_host(AppState& state, const Uuid& host_id) {
    return state.with_history([&](history::History& h) { return history::history_forget(h, host_id); });
}

}  // namespace kelvo::app::state
