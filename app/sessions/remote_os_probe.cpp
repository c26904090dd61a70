#include "app/sessions/remote_os_probe.h"

#include <thread>
#include <utility>

#include "app/sessions/ssh_session.h"
#include "app/shell/event_emit.h"
#include "app/state/app_state.h"
#include "app/state/session_registry.h"
#include "app/state/vault_ops.h"
#include "core/json/value.h"
#include "core/probes/session_probes.h"

namespace kelvo::app::sessions {

bool remote_os_store(shell::WindowShell& app, state::AppState& state, const model::Uuid& host_id,
                     model::HostOs os) {
    auto changed = state::state_host_set_os(state, host_id, std::move(os));
    // Emitted after the vault lock is released.
    if (!changed || !*changed) return false;
    shell::event_emit<app::payload::VaultChanged>(app);
    return true;
}

bool remote_os_probe_store(shell::WindowShell& app, state::AppState& state, const model::Uuid& host_id,
                           ssh::Connection& connection) {
    auto os = probes::probe_os(connection);
    if (!os || !*os) return false;
    return remote_os_store(app, state, host_id, std::move(**os));
}

void remote_os_probe(shell::WindowShell& app, std::shared_ptr<state::StateLink> link,
                     std::uint64_t session_id, model::Uuid host_id) {
    std::thread([&app, link = std::move(link), session_id, host_id] {
        std::shared_ptr<ssh::SessionShared> shared;
        link->with_state([&](state::AppState& state) {
            if (auto handle = state.session(session_id)) shared = (*handle)->prompts;
        });
        if (!shared) return;
        auto connection = session_connection(*shared);
        shared.reset();
        if (!connection) return;
        // A run cut short by a lost connection is a failure, so a half-read
        // os-release never replaces what is stored.
        auto os = probes::probe_os(**connection);
        connection->reset();
        if (!os || !*os) return;
        // The state (and with it the window shell) lives while this runs.
        link->with_state(
            [&](state::AppState& state) { remote_os_store(app, state, host_id, std::move(**os)); });
    }).detach();
}

}  // namespace kelvo::app::sessions
