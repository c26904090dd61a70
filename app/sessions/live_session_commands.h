#pragma once
// The commands that act on a live SSH session beside its terminal: a round
// trip on its connection, and the load, login-shell and working-directory
// scripts, each run on an exec channel of its own.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "app/payload/reply_json.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/ssh/connection.h"
#include "core/ssh/exec.h"

namespace kelvo::app::sessions {

using payload::JsonText;

using payload::JsonText;

inline constexpr std::chrono::seconds session_check_limit{6};

// Runs the script as "sh" on the connection within the limit (Timeout past
// it, with the abandoned channel closed). Blocks the calling thread.
Result<ssh::ExecOutput> session_run(const std::shared_ptr<ssh::Connection>& connection,
                                    std::string_view script, std::chrono::milliseconds limit);

// One round trip on the connection within the limit. False when it went
// unanswered or could not be started; the session is then told it is lost.
bool session_round_trip(const std::shared_ptr<ssh::Connection>& connection, std::chrono::milliseconds limit);

// Each looks the session up at once and waits on a thread of its own, so a
// slow server never holds a worker of the runtime.
asio::awaitable<Result<bool>> session_check(state::AppState& state, std::uint64_t id);
asio::awaitable<Result<JsonText>> session_stats(state::AppState& state, std::uint64_t id);
asio::awaitable<Result<std::optional<std::string>>> session_shell(state::AppState& state, std::uint64_t id);
asio::awaitable<Result<std::optional<std::string>>> session_cwd(state::AppState& state, std::uint64_t id);

}  // namespace kelvo::app::sessions
