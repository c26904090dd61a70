/*
 * Starts installing a key on a host as a session of its own and answers with the session's id. The
 * plan for the host and key comes first, then an id, then a message channel: the task gets the
 * sending end, and session_register gets the receiving end with the caller's event channel. The
 * task's terminal and shared state go into the session handle registered under that id.
 */
#include "app/sessions/key_install_command.h"

#include <memory>
#include <utility>

#include "app/sessions/key_install_task.h"
#include "app/sessions/session_message.h"
#include "app/sessions/session_open.h"
#include "app/sessions/session_register.h"
#include "app/sessions/ssh_session.h"
#include "app/state/plans.h"
#include "app/state/session_registry.h"
#include "app/state/vault_ops.h"

namespace kelvo::app::sessions {

namespace {

Result<std::uint64_t> key_install_begin(shell::WindowShell& app, state::AppState& state,
                                        asio::any_io_executor executor, const model::Uuid& key_id,
                                        const model::Uuid& host_id, shell::Channel events) {
    // Comes first so that a host or key that gives no plan returns its error before an id is taken
    // or a task started.
    auto plan = TRY(state::state_key_install_target(state, host_id, key_id));
    const std::uint64_t id = state.session_id_take();
    auto channel = message_channel(id);
    auto started =
        key_install_start(key_install_request_of(plan), state.known_hosts(), std::move(channel.sender));
    auto handle = std::make_shared<state::SessionHandle>();
    handle->terminal = std::move(started.terminal);
    handle->prompts = std::move(started.shared);
    session_register(state, id, std::move(executor), std::move(handle), std::move(channel.receiver),
                     TerminalChannels{std::move(events), shell::Channel()}, [&](std::uint64_t) {
                         PumpHooks hooks;
                         hooks.remember = remember_hook(app, state, host_id);
                         return hooks;
                     });
    return id;
}

}  // namespace

asio::awaitable<Result<std::uint64_t>> key_install(shell::WindowShell& app, state::AppState& state,
                                                   model::Uuid key_id, model::Uuid host_id,
                                                   shell::Channel events) {
    // The coroutine's own executor is passed on to session_register; nothing else here is awaited.
    auto executor = co_await asio::this_coro::executor;
    co_return key_install_begin(app, state, std::move(executor), key_id, host_id, std::move(events));
}

}  // namespace kelvo::app::sessions
