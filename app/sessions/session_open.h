#pragma once
// Opening an SSH terminal session for the page: the host's plan, the
// session's task and pump, its registration, and what its prompts save.

#include <cstdint>
#include <functional>

#include <asio.hpp>

#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/model/uuid.h"
#include "core/ssh/session_context.h"

namespace kelvo::app::sessions {

// Saves a secret the user chose to keep at a prompt of a connection to the
// host (a key passphrase goes to its key) and announces `vault-changed`; a
// failure to save is not reported.
std::function<void(ssh::RememberedSecret)> remember_hook(shell::WindowShell& app, state::AppState& state,
                                                         model::Uuid host_id);

// Resolves the host's plan (nothing is created when that fails), starts the
// session and its pump, registers it and gives its id.
asio::awaitable<Result<std::uint64_t>> session_open(shell::WindowShell& app, state::AppState& state,
                                                    model::Uuid host_id, std::uint32_t cols,
                                                    std::uint32_t rows, bool run_startup,
                                                    shell::Channel events, shell::Channel output);

}  // namespace kelvo::app::sessions
