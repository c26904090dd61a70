#include "app/commands/bodies.h"

#include <filesystem>
#include <system_error>

#include "app/payload/agent_payloads.h"
#include "app/payload/app_payloads.h"
#include "app/update/update_commands.h"

namespace kelvo::app::commands {

namespace {

constexpr std::string_view app_version = "0.2.3";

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

// The status hands what an earlier run left unfinished out once: the page
// that asks first at its start shows it, and the data folder forgets it.
std::string app_info_json(state::AppState& state) {
    // The body's code points into the failure, which lives until written.
    auto failure = state.vault_failure();
    payload::AppInfo info{.version = std::string(app_version),
                          .data_dir = state.data_dir().string(),
                          .debug = false,
                          .cloud_available = true,
                          .updates = update::update_feed_available()};
    if (failure) info.vault_error = ErrorBody{failure->code, failure->message, failure->detail};
    info.interrupted_transfers = state.transfers_interrupted_take();
    return payload::app_info_to_json(std::move(info));
}

}  // namespace

std::string program_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return "kelvo";
    return utf8_lossy(path.native());
}

Result<JsonText> agent_info(agents::Agents& agents) {
    payload::AgentInfo info{.program = program_path()};
    info.clients = agents.client_list();
    return JsonText{payload::agent_info_to_json(std::move(info))};
}

Result<void> agent_listen(shell::WindowShell& app, state::AppState& state, agents::Agents& agents, bool on) {
    agents::agent_listen(app, agents, state.data_dir(), on);
    return {};
}

Result<void> agent_reply(agents::Agents& agents, std::uint64_t id, std::string text, bool error) {
    agents::agent_reply(agents, id, std::move(text), error);
    return {};
}

Result<JsonText> app_status(shell::WindowShell&, state::AppState& state) {
    return JsonText{app_info_json(state)};
}

Result<JsonText> vault_retry(shell::WindowShell& app, state::AppState& state) {
    {
        // Held across the reopening, so that no vault operation runs meanwhile.
        auto lock = state.vault_lock();
        if (!state.vault_is_open(lock)) state.vault_install(lock, state::open_data_dir(state.data_dir()));
    }
    return app_status(app, state);
}

Result<std::string> disk_encryption() {
    return std::string("unknown");
}

Result<std::vector<std::string>> links_take(links::Pending& pending) {
    return pending.take();
}

Result<void> local_chmod(std::string, std::uint32_t) {
    return std::unexpected(Error::invalid("permissions are not supported on this system"));
}

Result<void> menu_entry_install() {
    return std::unexpected(Error::invalid("only an AppImage on Linux goes in a menu this way"));
}

Result<JsonText> menu_entry_status() {
    return JsonText{payload::menu_entry_status_to_json(false, false)};
}

// The program shows no application menu of its own, so there is nothing to translate.
Result<void> menu_set_locale(shell::WindowShell&, std::string) {
    return {};
}

Result<void> open_network_privacy() {
    return std::unexpected(Error::invalid("there is no such setting on this system"));
}

// Until sessions and local terminals land no id is live; acknowledging and
// closing an unknown id is not an error.
Result<void> session_ack(state::AppState&, std::uint64_t, std::uint64_t) {
    return {};
}
Result<void> session_close(state::AppState&, std::uint64_t) {
    return {};
}
Result<void> session_close_all(state::AppState&) {
    return {};
}

Result<void> transfer_cancel(state::AppState& state, std::uint64_t transfer) {
    state.transfer_cancel(transfer);
    return {};
}

}  // namespace kelvo::app::commands
