#pragma once
// The agents bridge's commands: what the bridge names and who is connected,
// turning the endpoint on and off, and the front-end's answer to a call.

#include <cstdint>
#include <string>

#include "app/agents/agents.h"
#include "app/payload/reply_json.h"
#include "app/shell/window_shell.h"
#include "app/state/app_state.h"
#include "core/error/error.h"

namespace kelvo::app::agents {

using payload::JsonText;

Result<JsonText> agent_info(Agents& agents);
Result<void> agent_listen(shell::WindowShell& app, state::AppState& state, Agents& agents, bool on);
Result<void> agent_reply(Agents& agents, std::uint64_t id, std::string text, bool error);

// The program's full path, with what is not UTF-8 replaced by U+FFFD; "kelvo"
// when it cannot be found.
std::string program_path();

}  // namespace kelvo::app::agents
