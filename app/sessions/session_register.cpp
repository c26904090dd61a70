/*
 * Puts a live session in the registry, then starts the pump whose end takes it out again.
 */
#include "app/sessions/session_register.h"

#include <utility>

namespace kelvo::app::sessions {

void session_register(state::AppState& state, std::uint64_t id, asio::any_io_executor executor,
                      std::shared_ptr<state::SessionHandle> handle, MessageReceiver messages,
                      TerminalChannels channels, const std::function<PumpHooks(std::uint64_t)>& hooks_for) {
    // Added before the pump starts, so that the removal cannot run ahead of the entry.
    state.session_add(id, std::move(handle));
    // An empty `hooks_for` leaves default hooks; calling it would throw.
    PumpHooks hooks = hooks_for ? hooks_for(id) : PumpHooks{};
    // After session_close the entry is already gone and this finds nothing.
    hooks.ended = [link = state.link(), id] {
        link->with_state([id](state::AppState& live) { live.session_forget(id); });
    };
    session_pump(std::move(executor), std::move(messages), std::move(channels), std::move(hooks));
}

}  // namespace kelvo::app::sessions
