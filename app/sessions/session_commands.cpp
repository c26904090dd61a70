/*
 * Turns a terminal id into a call on the backend that runs it, whichever registry holds the id.
 * Writing, resizing and attaching share one lookup and pass its error on, while ack and close drop
 * it and report success. A paced write queues its bytes first and then suspends until the backend
 * reports room. Closing depends on the kind of terminal, and closing everything empties both
 * registries before the first backend in each is told.
 */
#include "app/sessions/session_commands.h"

#include <algorithm>
#include <utility>

#include "app/runtime/context_gate.h"
#include "app/sessions/terminal_backend.h"
#include "app/state/session_registry.h"

namespace kelvo::app::sessions {

namespace {

// An SSH session can be registered with a null backend, and then answers as closed, so callers
// never get a null pointer on success.
Result<std::shared_ptr<TerminalBackend>> terminal_of(state::AppState& state, std::uint64_t id) {
    if (auto local = state.local_terminal(id)) return local->terminal;
    auto handle = TRY(state.session(id));
    if (!handle->terminal) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    return handle->terminal;
}

}  // namespace

Result<void> session_write(state::AppState& state, std::uint64_t id, std::string data) {
    auto terminal = TRY(terminal_of(state, id));
    return terminal->write(std::move(data));
}

namespace {

// Waits for the terminal's room without holding a worker; the answer comes
// back on the waiting coroutine's own executor.
asio::awaitable<Result<void>> input_room(std::shared_ptr<TerminalBackend> terminal) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(Result<void>)>(
        [terminal = std::move(terminal)](auto handler) {
            // The room is told from the session's own thread.
            runtime::ContextGate gate(asio::get_associated_executor(handler));
            // Must follow the gate, which reads the handler's executor before this move empties
            // it. The handler can only be moved, so the shared pointer is what lets the callback
            // be copied.
            auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
            // The callback moves the handler out, so it may run only once.
            terminal->when_input_room([waiting, gate](Result<void> outcome) {
                gate.complete(std::move(*waiting), std::move(outcome));
            });
        },
        asio::use_awaitable);
}

}  // namespace

asio::awaitable<Result<void>> session_write_paced(state::AppState& state, std::uint64_t id,
                                                  std::string data) {
    auto terminal = terminal_of(state, id);
    if (!terminal) co_return std::unexpected(terminal.error());
    // Queued before the wait, so a refused write answers at once. After this the coroutine uses
    // only its own pointer to the terminal, not the state, and a terminal that leaves the registry
    // meanwhile stays alive.
    if (auto queued = (*terminal)->write(std::move(data)); !queued) co_return std::unexpected(queued.error());
    co_return co_await input_room(std::move(*terminal));
}

Result<void> session_resize(state::AppState& state, std::uint64_t id, std::uint32_t cols,
                            std::uint32_t rows) {
    auto terminal = TRY(terminal_of(state, id));
    return terminal->resize(cols, rows);
}

Result<void> session_reply(state::AppState& state, std::uint64_t id, std::uint64_t prompt_id,
                           payload::PromptReply reply) {
    auto handle = TRY(state.session(id));
    if (!handle->prompts) return std::unexpected(Error::of(ErrorKind::SessionClosed));
    return ssh::session_answer_prompt(*handle->prompts, prompt_id, std::move(reply));
}

Result<void> session_ack(state::AppState& state, std::uint64_t id, std::uint64_t bytes) {
    // An ack may arrive after its terminal has ended, so a failed lookup is ignored.
    if (auto terminal = terminal_of(state, id)) (*terminal)->ack(bytes);
    return {};
}

Result<void> session_close(state::AppState& state, std::uint64_t id) {
    // A local terminal stays registered until its reader has reported the end;
    // an SSH session leaves the registry (with its channel and forwards) first.
    if (auto local = state.local_terminal(id)) {
        local->terminal->close();
        return {};
    }
    // Forgotten first, so later commands no longer find the id while the backend closes.
    if (auto handle = state.session_forget(id); handle && handle->terminal) handle->terminal->close();
    return {};
}

Result<void> session_attach(state::AppState& state, std::uint64_t id, shell::Channel events,
                            shell::Channel output) {
    auto terminal = TRY(terminal_of(state, id));
    terminal->attach(std::move(events), std::move(output));
    return {};
}

Result<void> session_close_all(state::AppState& state, std::optional<std::vector<std::uint64_t>> keep) {
    // An empty list counts as no list. With terminals 3 and 4 open, a keep of 3 closes only 4,
    // while an empty keep closes both.
    if (keep && !keep->empty()) {
        for (const std::uint64_t id : state.terminal_ids())
            if (std::ranges::find(*keep, id) == keep->end()) (void)session_close(state, id);
        return {};
    }
    // Taking the whole registry makes its ids unknown at once, even for local terminals, which a
    // single close leaves registered until their reader ends.
    for (auto& [id, handle] : state.sessions_take_all())
        if (handle && handle->terminal) handle->terminal->close();
    for (auto& [id, local] : state.local_terminals_take_all())
        if (local) local->terminal->close();
    return {};
}

}  // namespace kelvo::app::sessions
