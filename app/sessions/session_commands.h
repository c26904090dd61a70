#pragma once
// The session commands, for local terminals and SSH sessions alike. An id is
// looked up among the local terminals first (the two kinds share one counter,
// so an id names at most one of them), then among the SSH sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/payload/prompt_reply.h"

namespace kelvo::app::sessions {

// SessionClosed for an unknown id or a terminal whose input is gone. Neither
// waits for the bytes to be written.
Result<void> session_write(state::AppState& state, std::uint64_t id, std::string data);
// The command: queues as session_write does, then answers once the terminal
// holds no more than its bound of typed bytes (SessionClosed when it ends
// first). A caller that waits for each answer before the next write, as the
// page does, is so paced by the shell: a paste no faster than the server
// takes it, and never more than the bound buffered here.
asio::awaitable<Result<void>> session_write_paced(state::AppState& state, std::uint64_t id, std::string data);
// A local terminal clamps the size itself; an SSH session gets it unchanged.
Result<void> session_resize(state::AppState& state, std::uint64_t id, std::uint32_t cols, std::uint32_t rows);
// Only SSH sessions have prompts: a local terminal's id is SessionClosed too.
Result<void> session_reply(state::AppState& state, std::uint64_t id, std::uint64_t prompt_id,
                           payload::PromptReply reply);

// A page loaded again in the window takes over a running terminal of the
// page before it: its output and events go to the new channels from now on,
// and the shell goes on as it was. SessionClosed for an unknown id.
Result<void> session_attach(state::AppState& state, std::uint64_t id, shell::Channel events,
                            shell::Channel output);

// These never fail, whatever the id.
Result<void> session_ack(state::AppState& state, std::uint64_t id, std::uint64_t bytes);
Result<void> session_close(state::AppState& state, std::uint64_t id);
// Ends every terminal but those in `keep` (the ones a page loaded again took over).
Result<void> session_close_all(state::AppState& state, std::optional<std::vector<std::uint64_t>> keep = {});

}  // namespace kelvo::app::sessions
