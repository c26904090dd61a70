#pragma once
// The operating-system probe a connected session starts, kept apart from the
// command bodies so the session task needs none of the payload writers.

#include <cstdint>
#include <memory>

#include "app/shell/window_shell.h"
#include "app/state/state_anchor.h"
#include "core/model/records.h"
#include "core/model/uuid.h"
#include "core/ssh/connection.h"

namespace kelvo::app::sessions {

// Started once per session when it is connected, detached: runs the probe on
// the session's connection (looked up by id; nothing when it is gone) and
// stores what it recognises. No state lock is held while the script runs.
void remote_os_probe(shell::WindowShell& app, std::shared_ptr<state::StateLink> link,
                     std::uint64_t session_id, model::Uuid host_id);

// The operating-system probe of a connected session's host: the recognised
// system is stored when it differs from the stored one, and then (only then)
// the front-end is told with one `vault-changed`. Every failure is quiet and
// leaves the stored system as it was; an unrecognised system clears nothing.
// Returns whether the stored system changed.
bool remote_os_probe_store(shell::WindowShell& app, state::AppState& state, const model::Uuid& host_id,
                           ssh::Connection& connection);

// Stores a recognised system on the host, and tells the front-end with one
// `vault-changed` only when the stored value changed.
bool remote_os_store(shell::WindowShell& app, state::AppState& state, const model::Uuid& host_id,
                     model::HostOs os);

}  // namespace kelvo::app::sessions
