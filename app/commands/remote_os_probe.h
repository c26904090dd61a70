#pragma once
// The operating-system probe a connected session starts, kept apart from the
// other probe bodies so the session task needs none of the payload writers.

#include <cstdint>
#include <memory>

#include "app/sessions/state_anchor.h"
#include "app/shell/window_shell.h"
#include "core/model/uuid.h"

namespace kelvo::app::sessions {

// Started once per session when it is connected, detached: runs the probe on
// the session's connection (looked up by id; nothing when it is gone) and
// stores what it recognises. No state lock is held while the script runs.
void remote_os_probe(shell::WindowShell& app, std::shared_ptr<sessions::StateLink> link,
                     std::uint64_t session_id, model::Uuid host_id);

}  // namespace kelvo::app::sessions
