#pragma once
// A live SSH terminal session: its task connects and authenticates (prompts
// answered through the shared state), opens a pseudo-terminal shell, relays
// keystrokes and size changes, carries the shell's output to the pump within
// the flow-control limit, types the startup snippet once the shell settled,
// and ends with one `closed` event that says why.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "app/sessions/terminal_backend.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "app/state/plans.h"
#include "core/error/error.h"
#include "core/known_hosts/known_hosts.h"
#include "core/model/uuid.h"
#include "core/ssh/connection.h"
#include "core/ssh/session_context.h"

namespace kelvo::app::sessions {

class MessageSender;

// CRLF becomes LF, then every LF becomes CR; the result always ends in one CR.
// Other controls but tab (ESC, DEL, C1 included) are left out.
std::string script_keystrokes(std::string_view script);

struct SessionStarted {
    std::shared_ptr<TerminalBackend> terminal;
    std::shared_ptr<ssh::SessionShared> shared;
};

// Starts the session's task, detached; it reports only through `messages`.
SessionStarted session_start(state::SessionPlan plan, std::uint32_t cols, std::uint32_t rows,
                             std::shared_ptr<known_hosts::SharedKnownHosts> known_hosts,
                             MessageSender messages);

// The live connection while the shell runs; SessionClosed before the shell is
// ready and once the close began.
Result<std::shared_ptr<ssh::Connection>> session_connection(ssh::SessionShared& shared);
// The same for a registered session; a handle without shared state (a local
// terminal's) has no connection either.
Result<std::shared_ptr<ssh::Connection>> session_connection(const state::SessionHandle& handle);

}  // namespace kelvo::app::sessions
