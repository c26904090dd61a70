#pragma once
// What a connection to a saved host needs, copied out of the vault under its
// lock in one step; the connection itself runs on the copy with no lock held,
// so later edits never reach a connection that has started.

#include <optional>
#include <string>
#include <vector>

#include "app/state/app_state.h"
#include "core/vault/credentials.h"

namespace kelvo::app::state {

struct SessionPlan {
    vault::ConnectCredentials credentials;
    std::optional<std::string> startup_script;
    std::vector<vault::ForwardedKey> forwarded_keys;
};

struct KeyInstallPlan {
    vault::ConnectCredentials credentials;
    model::SshKey install_key;
};

Result<vault::ConnectCredentials> state_host_stats_target(AppState& state, const model::Uuid& host_id);
// The startup snippet's script only when asked for and still there; every
// stored key when the host forwards the agent.
Result<SessionPlan> state_session_target(AppState& state, const model::Uuid& host_id, bool run_startup);
// The host is looked up first: an unknown host is reported before an unknown key.
Result<KeyInstallPlan> state_key_install_target(AppState& state, const model::Uuid& host_id,
                                                const model::Uuid& key_id);

}  // namespace kelvo::app::state
