#pragma once
// Registering a live SSH session under the id it took from the counter
// shared with local terminals (AppState::session_id_take), and its pump
// starts; when the pump ends (the session reported `closed`, or its messages
// ended) the session leaves the registry with its SFTP channel and forwards.

#include <cstdint>
#include <functional>
#include <memory>

#include <asio.hpp>

#include "app/sessions/session_pump.h"
#include "app/state/app_state.h"
#include "app/state/session_registry.h"

namespace kelvo::app::sessions {

// `hooks_for` gives the pump's remember and connected hooks once the id is
// known; its `ended` hook is replaced by the registry's removal.
void session_register(state::AppState& state, std::uint64_t id, asio::any_io_executor executor,
                      std::shared_ptr<state::SessionHandle> handle, MessageReceiver messages,
                      TerminalChannels channels, const std::function<PumpHooks(std::uint64_t)>& hooks_for);

}  // namespace kelvo::app::sessions
