/*
 * Thin wrappers that turn front-end commands into calls on the shared Agents state and wrap what
 * comes back as a Result.
 */
#include "app/agents/agent_commands.h"

#include <filesystem>
#include <system_error>

#include "app/payload/agent_payloads.h"
#include "core/text/utf8.h"

namespace kelvo::app::agents {

std::string program_path() {
    std::error_code ec;
    // With ec passed, an unreadable link falls through to the fixed name instead of throwing.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return "kelvo";
    return text::utf8_lossy(path.native());
}

Result<JsonText> agent_info(Agents& agents) {
    payload::AgentInfo info{.program = program_path()};
    info.clients = agents.client_list();
    return JsonText{payload::agent_info_to_json(std::move(info))};
}

Result<void> agent_listen(shell::WindowShell& app, state::AppState& state, Agents& agents, bool on) {
    // Success does not mean the endpoint listens yet: its coroutine is only spawned here.
    agents_listen(app, agents, state.data_dir(), on);
    return {};
}

Result<void> agent_reply(Agents& agents, std::uint64_t id, std::string text, bool error) {
    agents_reply(agents, id, std::move(text), error);
    return {};
}

}  // namespace kelvo::app::agents
