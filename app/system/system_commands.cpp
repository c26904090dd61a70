#include "app/system/system_commands.h"

#include <mutex>
#include <string>
#include <vector>

#include "app/payload/app_payloads.h"
#include "app/update/update_commands.h"
#include "core/error/log.h"
#include "core/text/utf8.h"
#include "core/version.h"

namespace kelvo::app::system {

namespace {

constexpr std::string_view app_version = kelvo::version;

// The copies of damaged stores this run's start made: the page names them, as
// they hold what the user trusted or typed before.
std::vector<std::string> set_aside_copies(state::AppState& state) {
    std::vector<std::string> copies;
    {
        std::lock_guard lock(state.known_hosts()->mutex);
        if (const auto& copy = state.known_hosts()->store.set_aside) copies.push_back(copy->string());
    }
    auto history = state.with_history([](history::History& h) { return h.set_aside; });
    if (history) copies.push_back(history->string());
    return copies;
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
                          .updates = update::update_feed_available(state.platform())};
    if (failure) info.vault_error = ErrorBody{failure->code, failure->message, failure->detail};
    info.interrupted_transfers = state.transfers_interrupted_take();
    info.set_aside = set_aside_copies(state);
    return payload::app_info_to_json(std::move(info));
}

}  // namespace

Result<JsonText> app_status(shell::WindowShell&, state::AppState& state) {
    return JsonText{app_info_json(state)};
}

Result<std::string> disk_encryption() {
    return std::string("unknown");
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

Result<void> page_warn(std::string text) {
    // The page may send anything: the log escapes its controls, and a warning
    // longer than any the page writes is cut so it cannot flood the log.
    constexpr std::size_t longest = 2048;
    auto kept = text::utf8_fit(text, longest);
    if (kept.size() < text.size())
        log_write(LogLevel::Warn, "page", std::string(kept) + "… (cut)");
    else
        log_write(LogLevel::Warn, "page", text);
    return {};
}

Result<void> open_network_privacy() {
    return std::unexpected(Error::invalid("there is no such setting on this system"));
}

Result<JsonText> vault_retry(shell::WindowShell& app, state::AppState& state) {
    {
        // Held across the reopening, so that no vault operation runs meanwhile.
        auto lock = state.vault_lock();
        if (!state.vault_is_open(lock)) state.vault_install(lock, state::open_data_dir(state.data_dir()));
    }
    return app_status(app, state);
}

}  // namespace kelvo::app::system
