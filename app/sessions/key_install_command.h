#pragma once
// The key_install command: an installation is registered like a terminal
// session and reports through its events channel.

#include <cstdint>

#include <asio.hpp>

#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/model/uuid.h"

namespace kelvo::app::sessions {

// Answers with the installation's session id at once; its progress and
// outcome arrive on `events` only.
asio::awaitable<Result<std::uint64_t>> key_install(shell::WindowShell& app, state::AppState& state,
                                                   model::Uuid key_id, model::Uuid host_id,
                                                   shell::Channel events);

}  // namespace kelvo::app::sessions
