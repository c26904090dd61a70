#include "app/agents/agent_commands.h"

#include <filesystem>
#include <system_error>

#include "app/payload/agent_payloads.h"

namespace kelvo::app::agents {

namespace {

// Replaces each byte that does not start a well-formed UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = c < 0x80             ? 1
                          : (c & 0xE0) == 0xC0 ? 2
                          : (c & 0xF0) == 0xE0 ? 3
                          : (c & 0xF8) == 0xF0 ? 4
                                               : 0;
        bool ok = len > 0 && i + len <= bytes.size() && !(len == 2 && c < 0xC2);
        for (std::size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) {
            auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
        } else if (ok && len == 4) {
            auto c1 = static_cast<unsigned char>(bytes[i + 1]);
            ok = c <= 0xF4 && !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return "kelvo";
    return utf8_lossy(path.native());
}

Result<JsonText> agent_info(Agents& agents) {
    payload::AgentInfo info{.program = program_path()};
    info.clients = agents.client_list();
    return JsonText{payload::agent_info_to_json(std::move(info))};
}

Result<void> agent_listen(shell::WindowShell& app, state::AppState& state, Agents& agents, bool on) {
    agents_listen(app, agents, state.data_dir(), on);
    return {};
}

Result<void> agent_reply(Agents& agents, std::uint64_t id, std::string text, bool error) {
    agents_reply(agents, id, std::move(text), error);
    return {};
}

}  // namespace kelvo::app::agents
