#include "app/sessions/session_register.h"

#include <utility>

namespace kelvo::app::sessions {

std::uint64_t session_register(state::AppState& state, asio::any_io_executor executor,
                               std::shared_ptr<state::SessionHandle> handle, MessageReceiver messages,
                               TerminalChannels channels,
                               const std::function<PumpHooks(std::uint64_t)>& hooks_for) {
    const std::uint64_t id = state.session_add(std::move(handle));
    PumpHooks hooks = hooks_for ? hooks_for(id) : PumpHooks{};
    // After session_close the entry is already gone and this finds nothing.
    hooks.ended = [link = state.link(), id] {
        link->with_state([id](state::AppState& live) { live.session_forget(id); });
    };
    session_pump(std::move(executor), std::move(messages), std::move(channels), std::move(hooks));
    return id;
}

}  // namespace kelvo::app::sessions
