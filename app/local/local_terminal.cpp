/*
 * Opens a local terminal by choosing the shell, starting it, registering it for an id and
 * connecting its channels, with the reader started last.
 */
#include "app/local/local_terminal.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "app/local/local_shell.h"
#include "app/local/pty_terminal.h"
#include "app/sessions/terminal_channels.h"
#include "app/state/session_registry.h"

namespace kelvo::app::local {

Result<std::uint64_t> local_terminal(shell::WindowShell&, state::AppState& state, std::uint32_t cols,
                                     std::uint32_t rows, shell::Channel events, shell::Channel output) {
    const LocalShell shell = local_shell_default();
    auto terminal = TRY(PtyTerminal::open(cols, rows, shell));
    // Registered before the reader starts, so the id exists when a shell that ends at once makes
    // the callback forget it.
    const std::uint64_t id = state.local_terminal_add(std::make_shared<state::LocalTerminal>(
        terminal, std::filesystem::path(shell.program).filename().string()));
    terminal->attach(std::move(events), std::move(output));
    // Before the reader starts: the page sees `connected` before any output.
    terminal->channels().send_event(payload::EventConnected{});
    // The callback runs on the reader's detached thread, so it holds the link and the id instead
    // of a reference to `state`.
    terminal->start_reader([link = state.link(), id] {
        link->with_state([id](state::AppState& live) { live.local_terminal_forget(id); });
    });
    return id;
}

}  // namespace kelvo::app::local
