#pragma once
// The command bodies that live in the command layer itself: the trivial ones,
// fixed on this system, and the ones that only read a registry.

#include <cstdint>
#include <string>
#include <vector>

#include "app/agents/agents.h"
#include "app/links/pending.h"
#include "app/payload/reply_json.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"
#include "core/model/uuid.h"

namespace kelvo::app::commands {

using payload::JsonText;

Result<JsonText> agent_info(agents::Agents& agents);
Result<void> agent_listen(shell::WindowShell& app, state::AppState& state, agents::Agents& agents, bool on);
Result<void> agent_reply(agents::Agents& agents, std::uint64_t id, std::string text, bool error);
Result<JsonText> app_status(shell::WindowShell& app, state::AppState& state);
Result<JsonText> vault_retry(shell::WindowShell& app, state::AppState& state);
Result<std::string> disk_encryption();
Result<std::vector<std::string>> links_take(links::Pending& pending);
Result<void> local_chmod(std::string path, std::uint32_t mode);
Result<void> menu_entry_install();
Result<JsonText> menu_entry_status();
Result<void> menu_set_locale(shell::WindowShell& app, std::string locale);
Result<void> open_network_privacy();
Result<void> session_ack(state::AppState& state, std::uint64_t session, std::uint64_t bytes);
Result<void> session_close(state::AppState& state, std::uint64_t session);
Result<void> session_close_all(state::AppState& state);
Result<void> transfer_cancel(state::AppState& state, std::uint64_t transfer);

// The program's full path, with what is not UTF-8 replaced by U+FFFD; "kelvo"
// when it cannot be found.
std::string program_path();

}  // namespace kelvo::app::commands
