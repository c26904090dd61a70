/*
 * Reads and changes the cloud account and the sync bookkeeping kept in the vault. Each step does
 * its check and its change inside a single with_vault call, so both see the same document, and a
 * vault that is not available comes back as the Result's error. In a sync round the steps apply
 * pulled items, collect outgoing changes and then record what became of them.
 */
#include "app/state/cloud_steps.h"

#include <utility>

#include "core/cloud/default_server.h"
#include "core/sync/outgoing.h"
#include "core/vault/sync_items.h"

namespace kelvo::app::state {

Result<std::optional<model::CloudAccount>> state_cloud_account(AppState& state) {
    return state.with_vault(
        [](vault::Vault& v) -> Result<std::optional<model::CloudAccount>> { return v.data.cloud; });
}

Result<void> state_cloud_set_account(AppState& state, model::CloudAccount account) {
    return state.with_vault(
        [&](vault::Vault& v) { return vault::vault_set_cloud_account(v, std::move(account)); });
}

Result<void> state_cloud_forget(AppState& state) {
    // Signing out stores an empty account through the same function that signs in;
    // state_cloud_server_reset does the same.
    return state.with_vault([](vault::Vault& v) { return vault::vault_set_cloud_account(v, std::nullopt); });
}

Result<void> state_cloud_revoked(AppState& state, std::string_view refused_token) {
    return state.with_vault([&](vault::Vault& v) -> Result<void> {
        // A sign-in that landed while the refused request was on its way holds
        // a new token: that account was not refused.
        if (v.data.cloud && v.data.cloud->token != refused_token) return {};
        // With "token-1" stored, a refusal of "token-0" has returned above and a refusal of
        // "token-1" gets here. The account is marked, not removed.
        return vault::vault_mark_cloud_revoked(v);
    });
}

Result<void> state_cloud_set_email(AppState& state, std::string email) {
    return state.with_vault([&](vault::Vault& v) -> Result<void> {
        if (!v.data.cloud) return {};
        // The change is made on a copy and handed over whole, so the open document is not touched
        // before the vault function takes it.
        model::CloudAccount account = *v.data.cloud;
        account.email = std::move(email);
        return vault::vault_update_cloud_account(v, std::move(account));
    });
}

Result<void> state_cloud_update_account(AppState& state, std::string email) {
    return state.with_vault([&](vault::Vault& v) -> Result<void> {
        // An unchanged e-mail ends here, so hearing the same one again does not write the vault
        // file.
        if (!v.data.cloud || v.data.cloud->email == email) return {};
        model::CloudAccount account = *v.data.cloud;
        account.email = std::move(email);
        return vault::vault_update_cloud_account(v, std::move(account));
    });
}

Result<void> state_cloud_server_reset(AppState& state) {
    return state.with_vault([&](vault::Vault& v) -> Result<void> {
        // An account already at the platform's address stays signed in, and nothing is written.
        if (!v.data.cloud || v.data.cloud->server == state.platform().cloud.address) return {};
        // Pointing the stored token at the built-in server would hand a
        // credential of one server to another: sign out instead.
        return vault::vault_set_cloud_account(v, std::nullopt);
    });
}

Result<void> state_sync_host_keys(AppState& state, model::KnownHosts keys) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_set_host_keys(v, keys); });
}

Result<sync::PageResult> state_sync_apply(AppState& state, const std::vector<sync::PulledItem>& items,
                                          std::uint64_t page_cursor, bool more,
                                          kelvo::cloud::SealKey vault_key, std::string_view copy_suffix) {
    return state.with_vault([&](vault::Vault& v) {
        // The flag is passed the other way round: more = false, on the last page, arrives as true.
        return sync::sync_apply_pulled(v, items, page_cursor, !more, vault_key, copy_suffix);
    });
}

// The caller has to keep the returned list, because state_sync_pushed takes it back together with
// the outcomes.
Result<std::vector<vault::OutgoingChange>> state_sync_outgoing(AppState& state,
                                                               kelvo::cloud::SealKey vault_key) {
    return state.with_vault(
        [&](vault::Vault& v) { return sync::sync_outgoing_changes(v.data, vault_key, sync::push_limit); });
}

Result<void> state_sync_pushed(AppState& state, const std::vector<vault::OutgoingChange>& sent,
                               const std::vector<vault::PushOutcome>& outcomes) {
    return state.with_vault(
        [&](vault::Vault& v) { return vault::sync_apply_push_results(v, sent, outcomes); });
}

Result<std::uint64_t> state_sync_pending(AppState& state) {
    return state.with_vault([](vault::Vault& v) -> Result<std::uint64_t> {
        // No account, or a revoked one, counts as nothing pending and not as an error.
        if (!v.data.cloud || v.data.cloud->revoked) return 0;
        return vault::sync_pending_count(v.data);
    });
}

Result<void> state_sync_finish(AppState& state) {
    return state.with_vault([](vault::Vault& v) { return vault::sync_finish(v); });
}

void cloud_update_server_address(AppState& state) {
    // A failure (no vault, a failed write) leaves the account as it was; start-up goes on.
    (void)state_cloud_server_reset(state);
}

}  // namespace kelvo::app::state
