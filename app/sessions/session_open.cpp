/*
 * Opens a session by resolving the host's plan, starting the session with the sending end of a new
 * message channel, registering its handle and starting the pump on the receiving end. The pump's
 * hooks lead back into the application: they save secrets, start the system probe on connection
 * and forget the session at its end. A process-wide count of live sessions decides when freed
 * memory is handed back. The pump starts last, so its hooks find the session registered and
 * counted.
 */
#include "app/sessions/session_open.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>
#include <variant>

#include "app/runtime/memory.h"
#include "app/sessions/remote_os_probe.h"
#include "app/sessions/session_message.h"
#include "app/sessions/session_pump.h"
#include "app/sessions/ssh_session.h"
#include "app/sessions/terminal_channels.h"
#include "app/shell/event_emit.h"
#include "app/state/plans.h"
#include "app/state/session_registry.h"
#include "app/state/vault_ops.h"

namespace kelvo::app::sessions {

namespace {

using namespace std::chrono_literals;

// Sessions whose pump has not ended yet, over the whole process.
std::atomic<std::size_t> live_sessions{0};

// A moment after the last session ended, its threads have let go of its
// connection too; the buffers of everything that streamed are free by then,
// and what the allocator kept of them goes back to the system.
constexpr auto give_back_after = 1s;

// fetch_sub returns the count before the subtraction: with two sessions live, the first to end
// sees 2 and returns, the second sees 1 and starts the timer. The handler holds the timer's shared
// pointer, since destroying the timer would cancel the wait. The count is read again on expiry
// because a new session may have opened meanwhile.
void session_ended(const asio::any_io_executor& executor) {
    if (live_sessions.fetch_sub(1) != 1) return;
    auto timer = std::make_shared<asio::steady_timer>(executor, give_back_after);
    timer->async_wait([timer](const std::error_code& error) {
        if (!error && live_sessions.load() == 0) runtime::memory_give_back();
    });
}

// Usernames and passwords are filed under the host, a passphrase under its own key id, so host_id
// plays no part for it. The overloads take the secret by non-const reference so that its value can
// be moved out.
state::RememberedSecret secret_for_host(ssh::RememberedSecret secret, const model::Uuid& host_id) {
    struct Convert {
        const model::Uuid& host;
        state::RememberedSecret operator()(ssh::RememberUsername& s) const {
            return state::RememberUsername{host, std::move(s.value)};
        }
        state::RememberedSecret operator()(ssh::RememberPassword& s) const {
            return state::RememberPassword{host, std::move(s.value)};
        }
        state::RememberedSecret operator()(ssh::RememberPassphrase& s) const {
            return state::RememberPassphrase{s.key_id, std::move(s.value)};
        }
    };
    return std::visit(Convert{host_id}, secret);
}

}  // namespace

std::function<void(ssh::RememberedSecret)> remember_hook(shell::WindowShell& app, state::AppState& state,
                                                         model::Uuid host_id) {
    // The window shell is captured by reference and must outlive the hook, while the state is
    // reached through its link on each call. The change is announced only when the save reports
    // success.
    return [&app, link = state.link(), host_id](ssh::RememberedSecret secret) {
        link->with_state([&](state::AppState& live) {
            if (state::state_remember_secret(live, secret_for_host(std::move(secret), host_id)))
                shell::event_emit<app::payload::VaultChanged>(app);
        });
    };
}

asio::awaitable<Result<std::uint64_t>> session_open(shell::WindowShell& app, state::AppState& state,
                                                    model::Uuid host_id, std::uint32_t cols,
                                                    std::uint32_t rows, bool run_startup,
                                                    shell::Channel events, shell::Channel output) {
    auto plan = state::state_session_target(state, host_id, run_startup);
    // Leaving here takes no session id and starts nothing, so there is nothing to undo.
    if (!plan) co_return std::unexpected(std::move(plan).error());
    const std::uint64_t id = state.session_id_take();
    // The channel is unbounded, so whatever the session sends before the pump starts waits in it
    // and is not lost.
    auto channel = message_channel(id);
    auto started =
        session_start(std::move(*plan), cols, rows, state.known_hosts(), std::move(channel.sender));
    auto handle = std::make_shared<state::SessionHandle>();
    started.terminal->attach(std::move(events), std::move(output));
    handle->terminal = started.terminal;
    handle->prompts = started.shared;
    handle->host = host_id;
    state.session_add(id, std::move(handle));

    PumpHooks hooks;
    hooks.remember = remember_hook(app, state, host_id);
    // The system probe finds the connection: it is stored before `connected` goes out.
    hooks.connected = [&app, link = state.link(), id, host_id] { remote_os_probe(app, link, id, host_id); };
    auto executor = co_await asio::this_coro::executor;
    // Counted before the pump starts, because the pump may run on another thread and end at once;
    // its decrement must not come before this increment.
    live_sessions.fetch_add(1);
    // The hook captures the id, the link and the executor by value, since it runs after this
    // coroutine has returned.
    hooks.ended = [link = state.link(), id, executor] {
        link->with_state([id](state::AppState& live) { live.session_forget(id); });
        session_ended(executor);
    };
    session_pump(executor, std::move(channel.receiver), started.terminal->channels(), std::move(hooks));
    co_return id;
}

}  // namespace kelvo::app::sessions
