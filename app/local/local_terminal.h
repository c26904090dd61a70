#pragma once
// The command that opens a local terminal tab.

#include <cstdint>

#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"

namespace kelvo::app::local {

// Starts the user's shell in a pseudo-terminal of the clamped size, registers
// it under the next session id and sends `connected` on `events` before the
// id is returned; output then flows on `output` until the `closed` event,
// after which the id is unknown.
Result<std::uint64_t> local_terminal(shell::WindowShell& app, state::AppState& state, std::uint32_t cols,
                                     std::uint32_t rows, shell::Channel events, shell::Channel output);

}  // namespace kelvo::app::local
