/*
 * Collects what a connection needs in one visit to the vault per call. Each function runs a lambda
 * under with_vault that looks up the host's credentials first and then adds what its kind of
 * connection wants. A failed lookup comes back as the error of the whole call, with no partial
 * plan.
 */
#include "app/state/plans.h"

#include <algorithm>
#include <utility>

namespace kelvo::app::state {

Result<vault::ConnectCredentials> state_host_stats_target(AppState& state, const model::Uuid& host_id) {
    return state.with_vault([&](vault::Vault& v) { return vault::vault_connect_credentials(v, host_id); });
}

Result<SessionPlan> state_session_target(AppState& state, const model::Uuid& host_id, bool run_startup) {
    return state.with_vault([&](vault::Vault& v) -> Result<SessionPlan> {
        SessionPlan plan{.credentials = TRY(vault::vault_connect_credentials(v, host_id))};
        // Refers into plan itself, so plan must stay in place until the forwarded keys are read.
        const model::Host& host = plan.credentials.host;
        if (run_startup && host.startup_snippet_id) {
            const auto& snippets = v.data.snippets;
            auto it = std::find_if(snippets.begin(), snippets.end(),
                                   [&](const model::Snippet& s) { return s.id == *host.startup_snippet_id; });
            // A deleted snippet whose id the host still names is not an error.
            if (it != snippets.end()) plan.startup_script = it->script;
        }
        // Gathered whether or not a startup script was asked for or found.
        plan.forwarded_keys = vault::vault_forwarded_keys(v, host);
        return plan;
    });
}

Result<KeyInstallPlan> state_key_install_target(AppState& state, const model::Uuid& host_id,
                                                const model::Uuid& key_id) {
    return state.with_vault([&](vault::Vault& v) -> Result<KeyInstallPlan> {
        auto credentials = TRY(vault::vault_connect_credentials(v, host_id));
        const auto& keys = v.data.keys;
        auto it =
            std::find_if(keys.begin(), keys.end(), [&](const model::SshKey& k) { return k.id == key_id; });
        if (it == keys.end()) return std::unexpected(Error::not_found("key"));
        // The key is copied because the iterator points at the vault's own record; moving from it
        // would damage the stored key.
        return KeyInstallPlan{std::move(credentials), *it};
    });
}

}  // namespace kelvo::app::state
